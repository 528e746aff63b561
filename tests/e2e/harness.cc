#include "tests/e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string readFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a test may have made it unreadable
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") removeTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

void collect(const std::string& root, const std::string& relative,
             std::map<std::string, std::string>& into) {
  std::string full = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(full.c_str());
  if (dir == nullptr) return;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string path = root + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      into[rel] = "<dir>";
      collect(root, rel, into);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      into[rel] = "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      into[rel] = readFileOrEmpty(path);
    }
  }
  ::closedir(dir);
}

void chownTree(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) fail("lchown " + path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") chownTree(path + "/" + name, uid, gid);
    }
    ::closedir(dir);
  }
}

// Runs in the child between fork and exec: only async-signal-safe calls and
// the already prepared argument and environment arrays.
[[noreturn]] void execChild(const std::string& dir, const RunOptions& o, int stderrFd,
                            char* const* argv, char* const* envp) {
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  ::close(STDIN_FILENO);
  int devnull = ::open("/dev/null", O_WRONLY);
  if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
  if (o.stderrMode == Stderr::closed) {
    ::close(STDERR_FILENO);
  } else if (stderrFd >= 0) {
    ::dup2(stderrFd, STDERR_FILENO);
  }
  if (devnull > STDERR_FILENO) ::close(devnull);
  if (o.fileSizeLimit) {
    struct rlimit limit = {*o.fileSizeLimit, *o.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (o.gid && (::setgroups(0, nullptr) != 0 || ::setgid(*o.gid) != 0)) ::_exit(121);
  if (o.uid && ::setuid(*o.uid) != 0) ::_exit(122);
  ::signal(SIGPIPE, SIG_DFL);
  ::execvpe(argv[0], argv, envp);
  ::_exit(127);
}

std::vector<std::string> childEnvironment(const RunOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TZ=", 3) != 0) env.emplace_back(*e);
  }
  if (o.tz) env.push_back("TZ=" + *o.tz);
  for (const std::string& extra : o.env) env.push_back(extra);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

using Clock = std::chrono::steady_clock;

// Sends SIGKILL once `killAt` has come, and then forgets it.
void killWhenDue(pid_t child, std::optional<Clock::time_point>& killAt) {
  if (!killAt || Clock::now() < *killAt) return;
  ::kill(child, SIGKILL);
  killAt.reset();
}

// Until the child ends (it is reaped later), kills it when `killAt` comes.
void killUnlessEnded(pid_t child, std::optional<Clock::time_point>& killAt) {
  while (killAt) {
    siginfo_t info{};
    if (::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
      return;
    }
    killWhenDue(child, killAt);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// Reads the child's standard error until it closes it, then waits for the
// child; kills it when the time is up, or at `killAt` when one is given.
int collectChild(pid_t child, int readFd, int timeoutSeconds, std::string& bytes,
                 std::optional<Clock::time_point> killAt = std::nullopt) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (readFd >= 0) {
    killWhenDue(child, killAt);
    auto now = Clock::now();
    if (now >= deadline) {
      ::kill(child, SIGKILL);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        (killAt ? std::min(deadline, *killAt) : deadline) - now);
    struct timespec wait = {static_cast<time_t>(left.count() / 1000000),
                            static_cast<long>(left.count() % 1000000 * 1000)};
    struct pollfd p = {readFd, POLLIN, 0};
    if (::ppoll(&p, 1, &wait, nullptr) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (readFd >= 0) ::close(readFd);
  killUnlessEnded(child, killAt);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string binaryPath() {
  return POSTVANE_BINARY;
}
std::string sourceDir() {
  return POSTVANE_SOURCE_DIR;
}

Scratch::Scratch() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/postvane-e2e-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
  if (::chmod(path_.c_str(), 0755) != 0) fail("chmod " + path_);
}

Scratch::~Scratch() {
  removeTree(path_);
}

void Scratch::write(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(at(relative), std::ios::binary | std::ios::trunc);
  if (!out) fail("write " + at(relative));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch::read(const std::string& relative) const {
  return readFileOrEmpty(at(relative));
}

void Scratch::makeDir(const std::string& relative) const {
  if (::mkdir(at(relative).c_str(), 0755) != 0) fail("mkdir " + at(relative));
}

bool Scratch::exists(const std::string& relative) const {
  struct stat st;
  return ::lstat(at(relative).c_str(), &st) == 0;
}

void Scratch::giveTo(uid_t uid, gid_t gid) const {
  chownTree(path_, uid, gid);
}

std::map<std::string, std::string> Scratch::tree() const {
  std::map<std::string, std::string> entries;
  collect(path_, "", entries);
  return entries;
}

RunResult Scratch::run(const RunOptions& o) const {
  std::string logBefore = read("Postvane.log");
  std::vector<std::string> words = o.prefix;
  words.push_back(binaryPath());
  std::vector<std::string> env = childEnvironment(o);
  std::vector<char*> argv = pointers(words), envp = pointers(env);

  int fds[2] = {-1, -1};
  bool piped = o.stderrMode == Stderr::pipe || o.stderrMode == Stderr::brokenPipe;
  if (piped && ::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  if (o.stderrMode == Stderr::brokenPipe) {
    ::close(fds[0]);
    fds[0] = -1;
  }
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) execChild(path_, o, fds[1], argv.data(), envp.data());
  std::optional<Clock::time_point> killAt;
  if (o.killAfterMicroseconds) {
    killAt = Clock::now() + std::chrono::microseconds(*o.killAfterMicroseconds);
  }
  if (fds[1] >= 0) ::close(fds[1]);

  RunResult result;
  result.exitCode = collectChild(child, fds[0], o.timeoutSeconds, result.stderrBytes, killAt);
  std::string logAfter = read("Postvane.log");
  result.logOnlyAppended = logAfter.compare(0, logBefore.size(), logBefore) == 0;
  if (logAfter.size() >= logBefore.size()) result.logAppended = logAfter.substr(logBefore.size());
  return result;
}

std::string today(const std::optional<std::string>& tz) {
  int fds[2];
  if (::pipe(fds) != 0) fail("pipe");
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    if (tz)
      ::setenv("TZ", tz->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&now, &t);
    char text[32];
    int n = static_cast<int>(std::strftime(text, sizeof text, "%Y-%m-%d", &t));
    if (::write(fds[1], text, static_cast<std::size_t>(n)) != n) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string date;
  collectChild(child, fds[0], 30, date);
  return date;
}

namespace {

bool isBannerTime(const std::string& s, const std::string& date) {
  if (s.size() != 19 || s.compare(0, 10, date) != 0 || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':') {
    return false;
  }
  int hour = std::atoi(s.substr(11, 2).c_str()), minute = std::atoi(s.substr(14, 2).c_str()),
      second = std::atoi(s.substr(17, 2).c_str());
  for (int k : {11, 12, 14, 15, 17, 18}) {
    if (s[k] < '0' || s[k] > '9') return false;
  }
  return hour < 24 && minute < 60 && second < 60;
}

}  // namespace

std::string maskBanners(const std::string& log, const std::optional<std::string>& tz) {
  std::string date = today(tz), masked = log;
  for (const std::string marker : {"Executing at ", "Finished at "}) {
    for (std::size_t at = masked.find(marker); at != std::string::npos;
         at = masked.find(marker, at + 1)) {
      std::size_t timeAt = at + marker.size();
      if (isBannerTime(masked.substr(timeAt, 19), date)) masked.replace(timeAt, 19, "<time>");
    }
  }
  return masked;
}

std::string framedLog(const std::string& body, int folders, int moved) {
  return "\r\n===\r\nExecuting at <time>\r\n" + body +
         "\r\nAll Folder Created: " + std::to_string(folders) +
         "\r\nAll Emails Moved: " + std::to_string(moved) +
         "\r\n\r\nFinished at <time>\r\n\r\n\r\n";
}

std::optional<User> unprivilegedUser() {
  if (::geteuid() != 0) return std::nullopt;
  struct passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return User{pw->pw_uid, pw->pw_gid};
}

}  // namespace e2e
