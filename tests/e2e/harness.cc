#include "tests/e2e/harness.h"

#include "tests/e2e/dry_run_agreement.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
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

std::vector<std::string> splitOnSpaces(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The binary this build made, or a copy of it that POSTVANE_BINARY names
// (a build tree copied for another user to run the tests from).
std::string builtBinary() {
  const char* copy = std::getenv("POSTVANE_BINARY");
  std::string binary = copy != nullptr && *copy != '\0' ? copy : POSTVANE_BINARY;
  if (::access(binary.c_str(), X_OK) != 0) fail("the binary under test " + binary);
  return binary;
}

std::string commandVariable() {
  const char* command = std::getenv("POSTVANE_COMMAND");
  return command != nullptr ? command : "";
}

// --- the binary as another user sees it ----------------------------------

// A copy of the built binary in a folder of its own under /tmp, every
// component of whose path anyone may search: the build tree may lie under a
// folder that only its owner can enter, such as a home folder. Made on first
// use, removed when the test process ends.
class ReachableCopy {
 public:
  ~ReachableCopy() {
    if (folder_.empty()) return;
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  const std::string& path() {
    if (path_.empty()) make();
    return path_;
  }

 private:
  void make() {
    std::string pattern = "/tmp/postvane-bin-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
    folder_ = pattern;
    if (::chmod(folder_.c_str(), 0755) != 0) fail("chmod " + folder_);
    std::string copy = folder_ + "/postvane";
    {
      std::ifstream in(builtBinary(), std::ios::binary);
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out << in.rdbuf();
      if (!in || !out) fail("copy " + builtBinary() + " to " + copy);
    }
    if (::chmod(copy.c_str(), 0755) != 0) fail("chmod " + copy);
    path_ = copy;
  }

  std::string folder_, path_;
};

ReachableCopy& reachableCopy() {
  static ReachableCopy copy;
  return copy;
}

struct User {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// In a child after fork: becomes `user`, with only the groups given.
bool become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// Whether `user` can execute `program` and search `folder`, tried in a
// child that has become that user.
bool userCanRun(const User& user, const std::string& program, const std::string& folder) {
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    bool became = become(user.uid, user.gid, user.groups);
    bool can =
        became && ::access(program.c_str(), X_OK) == 0 && ::access(folder.c_str(), X_OK) == 0;
    ::_exit(can ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The users to try, "nobody" first: every other account but root's after it.
std::vector<User> candidateUsers() {
  std::vector<User> users;
  if (struct passwd* pw = ::getpwnam("nobody"))
    users.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid, {}});
  ::setpwent();
  while (struct passwd* pw = ::getpwent()) {
    if (pw->pw_uid != 0 && std::strcmp(pw->pw_name, "nobody") != 0) {
      users.push_back({pw->pw_name, pw->pw_uid, pw->pw_gid, {}});
    }
  }
  ::endpwent();
  return users;
}

// The first candidate who can run the copy and reach `folder`.
std::optional<User> unprivilegedUser(const std::string& folder) {
  const std::string& program = reachableCopy().path();
  for (const User& user : candidateUsers()) {
    if (userCanRun(user, program, folder)) return user;
  }
  return std::nullopt;
}

// --- running the child ----------------------------------------------------

// A pseudo-terminal for the child's standard error, with output processing
// off, so that what is read from it is what was written.
struct Terminal {
  int master = -1;
  int slave = -1;
};

Terminal openTerminal() {
  Terminal t;
  t.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0) fail("posix_openpt");
  if (::fcntl(t.master, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(t.master) != 0 ||
      ::unlockpt(t.master) != 0) {
    fail("pseudo-terminal");
  }
  t.slave = ::open(::ptsname(t.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios modes;
  if (t.slave < 0 || ::tcgetattr(t.slave, &modes) != 0) fail("open the terminal's slave");
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (::tcsetattr(t.slave, TCSANOW, &modes) != 0) fail("tcsetattr");
  return t;
}

// Runs in the child between fork and exec: only async-signal-safe calls and
// the already prepared argument and environment arrays.
[[noreturn]] void execChild(const std::string& dir, const RunOptions& o, int stdoutFd, int stderrFd,
                            char* const* argv, char* const* envp) {
  if (::chdir(dir.c_str()) != 0) ::_exit(120);
  if (o.stderrMode == Stderr::terminal) ::setsid();  // away from the test's own terminal
  ::close(STDIN_FILENO);
  if (stdoutFd >= 0) ::dup2(stdoutFd, STDOUT_FILENO);
  if (o.stderrMode == Stderr::closed) {
    ::close(STDERR_FILENO);
  } else if (stderrFd >= 0) {
    ::dup2(stderrFd, STDERR_FILENO);
  }
  if (o.fileSizeLimit) {
    struct rlimit limit = {*o.fileSizeLimit, *o.fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (o.gid && (::setgroups(o.groups.size(), o.groups.data()) != 0 || ::setgid(*o.gid) != 0)) {
    ::_exit(121);
  }
  if (o.uid && ::setuid(*o.uid) != 0) ::_exit(122);
  // An ignored signal stays ignored across exec, and postvane leaves it so:
  // the stop signals start with their default action, however the tests
  // were started (a background job ignores SIGINT).
  for (int signal : {SIGPIPE, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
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

// A test that needs POSIX means must say so (E2E_REQUIRE_POSIX_BINARY):
// under a command prefix they would act on the prefix's program.
void refusePosixMeansUnderACommand(const RunOptions& o) {
  if (posixBinary()) return;
  bool posixOnly = o.uid || o.gid || !o.groups.empty() || o.fileSizeLimit || o.killOnceLogGrownBy ||
                   !o.prefix.empty() || o.stderrMode == Stderr::terminal ||
                   !o.signalsWhenStderrFull.empty() || o.whenStderrFull;
  if (posixOnly) {
    throw std::logic_error(
        "a run with POSIX-only options under POSTVANE_COMMAND; "
        "the test lacks E2E_REQUIRE_POSIX_BINARY");
  }
}

std::vector<std::string> commandLine(const RunOptions& o) {
  std::vector<std::string> words = o.prefix;
  if (o.uid) {
    words.push_back(reachableCopy().path());  // never the build tree's binary
  } else {
    std::vector<std::string> program = programCommand();
    words.insert(words.end(), program.begin(), program.end());
  }
  words.insert(words.end(), o.args.begin(), o.args.end());
  return words;
}

using Clock = std::chrono::steady_clock;

// Whether the child has ended; it is reaped later.
bool hasEnded(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// When the child is killed: once its log has grown to a size.
struct KillTrigger {
  std::string log;
  std::optional<std::size_t> logSize;

  bool pending() const { return logSize.has_value(); }
  bool due() const {
    struct stat st;
    return ::stat(log.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) >= *logSize;
  }
};

// Sends SIGKILL once the trigger is due, and then forgets it.
void killWhenDue(pid_t child, KillTrigger& kill) {
  if (!kill.pending() || !kill.due()) return;
  ::kill(child, SIGKILL);
  kill = {};
}

// Until the child ends (it is reaped later), kills it when the trigger is
// due.
void killUnlessEnded(pid_t child, KillTrigger& kill) {
  while (kill.pending()) {
    if (hasEnded(child)) return;
    killWhenDue(child, kill);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// A descriptor the child writes to, and the bytes read from it so far.
struct Output {
  int fd;
  std::string* bytes;
};

// Reads what is ready on the open outputs; an output whose writers are all
// gone (end of file, or EIO on a pseudo-terminal) is closed and dropped.
void readReady(std::vector<Output>& outputs, const struct timespec& wait) {
  std::vector<struct pollfd> polled;
  for (const Output& o : outputs) polled.push_back({o.fd, POLLIN, 0});
  if (::ppoll(polled.data(), polled.size(), &wait, nullptr) <= 0) return;
  for (std::size_t k = polled.size(); k-- > 0;) {
    if (polled[k].revents == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(outputs[k].fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      outputs[k].bytes->append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    ::close(outputs[k].fd);
    outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

// Reads the child's outputs until it closes them, then waits for the child;
// kills it when the time is up, or when `kill` is due.
int collectChild(pid_t child, std::vector<Output> outputs, int timeoutSeconds,
                 KillTrigger kill = {}) {
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!outputs.empty()) {
    killWhenDue(child, kill);
    auto now = Clock::now();
    if (now >= deadline) {
      ::kill(child, SIGKILL);
      break;
    }
    auto until = deadline;
    if (kill.pending()) until = std::min(until, now + std::chrono::microseconds(100));
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
    struct timespec wait = {static_cast<time_t>(left.count() / 1000000),
                            static_cast<long>(left.count() % 1000000 * 1000)};
    readReady(outputs, wait);
  }
  for (const Output& o : outputs) ::close(o.fd);
  killUnlessEnded(child, kill);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Polls, a millisecond apart, until `done` or the child's end; false when
// the deadline came first.
template <typename Done>
bool waitUntil(pid_t child, Clock::time_point deadline, Done done) {
  while (!done()) {
    if (hasEnded(child)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool pipeIsFull(int readEnd) {
  int held = 0, capacity = ::fcntl(readEnd, F_GETPIPE_SZ);
  return ::ioctl(readEnd, FIONREAD, &held) == 0 && capacity > 0 && held >= capacity;
}

// Whether the process catches `signal`, from the SigCgt mask of its status.
bool catches(pid_t child, int signal) {
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
  }
  return false;
}

// Whether the child waits in a write to its standard error, as /proc tells
// ("<call number> <first argument> ..."): a full pipe alone may be met
// before the run reaches the write that the pipe holds back.
bool writingToStderr(pid_t child) {
  std::ifstream in("/proc/" + std::to_string(child) + "/syscall");
  long number = -1;
  std::string fd;
  in >> number >> fd;
  return number == SYS_write && fd == "0x2";
}

// Calls `whenStderrFull` and sends the signals of `signalsWhenStderrFull`,
// as the options describe.
void actWhenFull(pid_t child, int readEnd, const RunOptions& o, Clock::time_point deadline) {
  const std::vector<int>& signals = o.signalsWhenStderrFull;
  if (!waitUntil(child, deadline, [&] { return pipeIsFull(readEnd); })) return;
  if (o.whenStderrFull) {
    if (!waitUntil(child, deadline, [&] { return writingToStderr(child); })) return;
    o.whenStderrFull();
  }
  for (std::size_t k = 0; k < signals.size(); ++k) {
    if (k > 0 && !waitUntil(child, deadline, [&] { return !catches(child, signals[k - 1]); })) {
      return;
    }
    ::kill(child, signals[k]);
  }
}

// The descriptors of the child's standard error: what it gets, and what
// the harness reads (-1 for none).
struct ErrorChannel {
  int childEnd = -1;
  int readEnd = -1;
};

ErrorChannel openErrorChannel(Stderr mode) {
  ErrorChannel channel;
  if (mode == Stderr::terminal) {
    Terminal t = openTerminal();
    return {t.slave, t.master};
  }
  if (mode == Stderr::closed) return channel;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  channel = {fds[1], fds[0]};
  if (mode == Stderr::brokenPipe) {
    ::close(channel.readEnd);
    channel.readEnd = -1;
  }
  return channel;
}

}  // namespace

std::vector<std::string> programCommand() {
  std::vector<std::string> words = splitOnSpaces(commandVariable());
  if (words.empty()) words.push_back(builtBinary());
  return words;
}

bool posixBinary() {
  return splitOnSpaces(commandVariable()).empty();
}

std::string whyNotPosix(const std::string& means) {
  if (posixBinary()) return "";
  return "needs " + means + ", which would act on the command POSTVANE_COMMAND=\"" +
         commandVariable() + "\" rather than on postvane itself";
}

std::string sourceDir() {
  return POSTVANE_SOURCE_DIR;
}

RunResult Scratch::runOnce(const RunOptions& o) const {
  refusePosixMeansUnderACommand(o);
  std::string logBefore = read("Postvane.log");
  if (o.beforeStart) o.beforeStart();
  std::vector<std::string> words = commandLine(o);
  std::vector<std::string> env = childEnvironment(o);
  std::vector<char*> argv = pointers(words), envp = pointers(env);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  ErrorChannel err = openErrorChannel(o.stderrMode);
  bool actsWhenFull = !o.signalsWhenStderrFull.empty() || o.whenStderrFull;
  if (actsWhenFull) {
    if (o.stderrMode != Stderr::pipe)
      throw std::logic_error("acting when standard error is full needs it on a pipe");
    if (::fcntl(err.readEnd, F_SETPIPE_SZ, static_cast<int>(::sysconf(_SC_PAGESIZE))) < 0) {
      fail("F_SETPIPE_SZ");
    }
  }
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    execChild(o.startIn.value_or(path()), o, out[1], err.childEnd, argv.data(), envp.data());
  }
  KillTrigger kill;
  if (o.killOnceLogGrownBy) {
    kill.log = at("Postvane.log");
    kill.logSize = logBefore.size() + *o.killOnceLogGrownBy;
  }
  ::close(out[1]);
  if (err.childEnd >= 0) ::close(err.childEnd);

  if (actsWhenFull) {
    actWhenFull(child, err.readEnd, o, Clock::now() + std::chrono::seconds(o.timeoutSeconds));
  }
  RunResult result;
  std::vector<Output> outputs = {{out[0], &result.stdoutBytes}};
  if (err.readEnd >= 0) outputs.push_back({err.readEnd, &result.stderrBytes});
  result.exitCode = collectChild(child, outputs, o.timeoutSeconds, kill);
  std::string logAfter = read("Postvane.log");
  result.logOnlyAppended = logAfter.compare(0, logBefore.size(), logBefore) == 0;
  if (logAfter.size() >= logBefore.size()) result.logAppended = logAfter.substr(logBefore.size());
  return result;
}

RunResult Scratch::run(const RunOptions& o) const {
  if (!whyNoDryRunBefore(o).empty()) return runOnce(o);
  std::string before = treeWithInodes(path());
  RunOptions dry = o;
  dry.args = {"-n"};
  RunResult shown = runOnce(dry);
  std::string after = treeWithInodes(path());
  RunResult real = runOnce(o);
  expectDryRunAgrees(shown, real, before, after, o);
  return real;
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
  collectChild(child, {{fds[0], &date}}, 30);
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

namespace {

// The words that start every strace run. Without address randomisation: the
// sanitizer runtime reads its memory map before main in pieces that depend
// on the addresses, and a varying number of those reads would shift the
// invocation that an injection counts to from one run to the next.
const std::vector<std::string> kTracer = {"setarch", "-R", "strace"};

// Whether strace, started by `words`, traces a trivial program here.
bool tracesTrue(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& w : words) command += w + " ";
  return std::system((command + "-f -qq -o /dev/null true >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::string whyNoStrace() {
  static const std::string why = !tracesTrue({"strace"}) ? "strace is missing or may not trace here"
                                 : !tracesTrue(kTracer)
                                     ? "setarch -R (address randomisation off, which strace runs "
                                       "need so that an injection meets the same call every "
                                       "run) is refused here"
                                     : "";
  return why;
}

RunOptions underStrace(const std::vector<std::string>& words) {
  RunOptions options;
  options.prefix = kTracer;
  options.prefix.insert(options.prefix.end(), words.begin(), words.end());
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  return options;
}

int tamperedCalls(const std::string& trace) {
  int count = 0;
  for (std::string_view mark : {"(INJECTED)", "(DELAYED)"}) {
    for (std::size_t at = trace.find(mark); at != std::string::npos;
         at = trace.find(mark, at + 1)) {
      ++count;
    }
  }
  return count;
}

std::string whyNoRestrictedRun() {
  if (std::string why = whyNotPosix("another user's rights"); !why.empty()) return why;
  if (::geteuid() != 0) return "";
  if (unprivilegedUser(support::scratchBase())) return "";
  return "runs as root, and no unprivileged user can execute " + reachableCopy().path() +
         " and search " + support::scratchBase();
}

bool canRunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& folder) {
  return userCanRun({"", uid, gid, groups}, reachableCopy().path(), folder);
}

int asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, mode_t mask,
           const std::function<int()>& step) {
  pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    ::umask(mask);
    ::_exit(become(uid, gid, groups) ? step() & 0x7f : 0xff);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 0xff) return -1;
  return WEXITSTATUS(status);
}

RunOptions restrictedRun(const Scratch& dir) {
  RunOptions options;
  options.rightsRefused = true;
  if (::geteuid() != 0) return options;
  std::optional<User> user = unprivilegedUser(dir.path());
  if (!user) throw std::runtime_error("no unprivileged user can run postvane in " + dir.path());
  dir.giveTo(user->uid, user->gid);
  options.uid = user->uid;
  options.gid = user->gid;
  return options;
}

}  // namespace e2e
