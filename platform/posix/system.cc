// The seam on Linux and other POSIX systems.
//
// The working folder may be shared with other people, so the names in it are
// outside input. Two rules keep a planted entry from turning a run against
// the person who starts it:
//   - An entry of the working folder (a message, the log) is followed
//     through a symbolic link only when the link belongs to the running
//     user, and only a file of the kind the step expects is kept open;
//     opens are non-blocking, so a FIFO cannot stall the run (a regular
//     file that another program holds is waited for, as a plain open waits).
//   - The run's own folders (the sorting root, the address folders, the
//     backup folder) and every path below them are resolved without
//     following any symbolic link, whoever owns it.
//
// Laid out in the same sections as windows/system.cc; the loops that the two
// share are in native_loops.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/native_loops.h"
#include "platform/process.h"
#include "platform/system.h"

namespace sys {

namespace {

// --- failures and open files ------------------------------------------------

std::string errnoMessage(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

SystemFailure failureOf(int code) {
  Failure kind = code == ENOENT   ? Failure::notFound
                 : code == EEXIST ? Failure::exists
                                  : Failure::other;
  return {kind, code, errnoMessage(code)};
}

Error failed(std::string_view op, std::string_view path, int code) {
  return Error::fileOp(op, path, failureOf(code));
}

// Never retried: on Linux a close interrupted by a signal has released the
// descriptor already, and a retry could close one opened meanwhile.
void closeOnce(int fd) {
  ::close(fd);
}

// A descriptor that is closed with its owner; -1 holds nothing.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) closeOnce(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) closeOnce(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// An open message, log or copy; for a message also what its open found: the
// mode and group that its copies follow, and the size that its reading
// makes room for.
class Descriptor : public OpenFile {
 public:
  Descriptor(int fd, const struct stat* st) : fd_(fd) {
    if (st != nullptr) {
      mode_ = st->st_mode;
      gid_ = st->st_gid;
      size_ = st->st_size;
    }
  }
  int fd() const { return fd_.get(); }
  std::optional<mode_t> mode() const { return mode_; }
  gid_t gid() const { return gid_; }
  off_t size() const { return size_; }

 private:
  Fd fd_;
  std::optional<mode_t> mode_;
  gid_t gid_ = 0;
  off_t size_ = 0;
};

int fdOf(const File& file) {
  return static_cast<const Descriptor&>(*file).fd();
}

// The calls of the loops that both native systems share.
struct NativeCalls {
  using Code = int;
  using Name = std::string;
  static constexpr std::size_t kCopyBlock = 32768;
  static constexpr Code kTooManyLinks = ELOOP;
  static long readAt(const File& in, std::uint64_t offset, char* into, std::size_t size,
                     Code& code);
  static Code writeAll(const File& out, const char* data, std::size_t size);
  static Error failed(std::string_view op, std::string_view path, Code code) {
    return sys::failed(op, path, code);
  }
  static Code ownLinkTarget(const Name& link, Name& target);
  // The link went, or was replaced by another entry, since the open.
  static bool changedMeanwhile(Code code) { return code == EAGAIN || code == ENOENT; }
};

int openAt(int dir, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// --- the run's own folders: no symbolic link on the way ----------------------

// Whether this kernel resolves a whole path without links in one call;
// learnt at the first path.
bool openat2Works() {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  static const bool works = [] {
    struct open_how how = {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) return false;  // too old a kernel, or a filter that refuses it
    closeOnce(static_cast<int>(fd));
    return true;
  }();
  return works;
#else
  return false;
#endif
}

int openat2NoLinks(const std::string& path, int flags, mode_t mode) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
#else
  (void)path, (void)flags, (void)mode;
  errno = ENOSYS;
  return -1;
#endif
}

// One folder of a walk: a link there fails as openat2 fails it, with ELOOP,
// not with the "not a folder" that O_DIRECTORY gives a link.
int openFolderStep(int dir, const std::string& name) {
  int fd = openAt(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st;
  errno = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
              ? ELOOP
              : ENOTDIR;
  return -1;
}

// Where openat2 is missing: one folder after the other, none of them a link.
// Empty parts and "." stay in the same folder, as in any path.
int walkNoLinks(const std::string& path, int flags, mode_t mode) {
  Fd dir;
  auto at = [&dir] { return dir.get() >= 0 ? dir.get() : AT_FDCWD; };
  if (!path.empty() && path[0] == '/') {
    dir.reset(openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (dir.get() < 0) return -1;
  }
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string part = path.substr(start, slash - start);
    if (part.empty() || part == ".") continue;
    int next = openFolderStep(at(), part);
    if (next < 0) return -1;
    dir.reset(next);
  }
  std::string leaf = path.substr(start);
  // A path that ends in "/" names its last folder.
  const char* name = leaf.empty() ? "." : leaf.c_str();
  return openAt(at(), name, flags | O_NOFOLLOW, mode);
}

// Opens `path` without following a symbolic link anywhere on it: a link
// among its folders fails with ELOOP, a link at its end is opened itself
// with O_PATH and fails to open otherwise.
int openNoLinks(const std::string& path, int flags, mode_t mode = 0) {
  if (openat2Works()) return openat2NoLinks(path, flags, mode);
  return walkNoLinks(path, flags, mode);
}

// The folder that holds the last name of `path`, opened without links, and
// that name; a plain name lies in the working folder itself.
struct Parent {
  Fd fd;
  std::string leaf;
  int at() const { return fd.get() >= 0 ? fd.get() : AT_FDCWD; }
};

// 0, or the errno of a folder on the way that cannot be reached.
int openParent(const std::string& path, Parent& parent) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    parent.leaf = path;
    return 0;
  }
  parent.leaf = path.substr(slash + 1);
  int fd = openNoLinks(path.substr(0, slash + 1), O_PATH | O_DIRECTORY);
  if (fd < 0) return errno;
  parent.fd.reset(fd);
  if (parent.leaf.empty()) parent.leaf.push_back('.');
  return 0;
}

// What a failed look at an entry means, from its errno.
Presence absenceFrom(int code, SystemFailure* why) {
  if (code == ENOENT) return Presence::notFound;
  if (why != nullptr) *why = failureOf(code);
  return Presence::unknown;
}

Presence presenceAt(const std::string& path, SystemFailure* why) {
  if (holdsZeroByte(path)) {
    if (why != nullptr) *why = refusedPath("stat", path).failure();
    return Presence::unknown;
  }
  if (path.find('/') == std::string::npos) {
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::exists;
    return absenceFrom(errno, why);
  }
  int fd = openNoLinks(path, O_PATH);
  if (fd >= 0) {
    closeOnce(fd);
    return Presence::exists;
  }
  return absenceFrom(errno, why);
}

// --- entries of the working folder: only the user's own links ---------------

bool isMessageKind(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

// /dev/null is the usual stand-in for a log nobody keeps.
bool isLogKind(mode_t mode) {
  return S_ISREG(mode) || S_ISCHR(mode);
}

// `target` as seen from the folder that holds the link at `link`.
std::string besideLink(const std::string& link, const std::string& target) {
  std::size_t slash = link.rfind('/');
  if (target.starts_with('/') || slash == std::string::npos) return target;
  return link.substr(0, slash + 1) + target;
}

// The target of the link at `path` if the link belongs to the running user,
// or EACCES, as the kernel refuses another's link in a sticky folder. Owner
// and target are read from the one link that was opened, so a link swapped
// in meanwhile is never the one followed. EAGAIN: `path` is no link now.
int NativeCalls::ownLinkTarget(const std::string& path, std::string& target) {
  Fd link(openAt(AT_FDCWD, path.c_str(), O_PATH | O_NOFOLLOW));
  if (link.get() < 0) return errno;
  struct stat st;
  if (::fstatat(link.get(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(st.st_mode)) return EAGAIN;
  if (st.st_uid != ::geteuid()) return EACCES;
  char buffer[PATH_MAX];
  ssize_t n = ::readlinkat(link.get(), "", buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) == sizeof buffer) return ENAMETOOLONG;
  target = besideLink(path, std::string(buffer, static_cast<std::size_t>(n)));
  return 0;
}

// Opens an entry of the working folder without blocking and keeps it open
// only when `kindOk` accepts what was opened; any other kind fails with
// ENXIO, what the kernel says of a FIFO without a reader. On success `st`
// describes the open file. -1 with errno on failure.
// The entry at `name` opened again so that the open waits for another
// program that holds it, as a plain open does: a non-blocking open of a file
// under a lease (a file server's, say) fails at once with EWOULDBLOCK. The
// entry is looked at through a descriptor that no lease or FIFO blocks, and
// only a regular file is opened again, through that very descriptor, so it
// cannot have become a FIFO meanwhile. The kernel lets the wait last at most
// its lease-break time. Without /proc the open fails as before; a link that
// stands there now fails with ELOOP, so that the own-link rule decides.
int openWaitingForHolder(const std::string& name, int flags) {
  Fd entry(openAt(AT_FDCWD, name.c_str(), O_PATH | O_NOFOLLOW));
  struct stat st;
  if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0) return -1;
  errno = S_ISLNK(st.st_mode) ? ELOOP : EWOULDBLOCK;
  if (!S_ISREG(st.st_mode)) return -1;
  std::string same = "/proc/self/fd/" + std::to_string(entry.get());
  int fd = openAt(AT_FDCWD, same.c_str(), flags & ~(O_NONBLOCK | O_CREAT | O_EXCL));
  if (fd < 0 && errno == ENOENT) errno = EWOULDBLOCK;
  return fd;
}

int openEntry(const std::string& path, int flags, mode_t mode, bool (*kindOk)(mode_t),
              struct stat& st) {
  int fd = -1;
  auto openWithoutFollowing = [&](const std::string& name, bool& isLink, int& code) {
    fd = openAt(AT_FDCWD, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0 && errno == EWOULDBLOCK) fd = openWaitingForHolder(name, flags);
    if (fd < 0) {
      code = errno;
      isLink = code == ELOOP;
      return false;
    }
    code = ::fstat(fd, &st) != 0 ? errno : kindOk(st.st_mode) ? 0 : ENXIO;
    if (code == 0) return true;
    closeOnce(fd);
    fd = -1;
    return false;
  };
  int code = openFollowingOwnLinks<NativeCalls>(path, openWithoutFollowing);
  if (code != 0) errno = code;
  return fd;
}

// The file that an open of `path` gave as `fd`, or the open's failure from
// errno; `st` is what a message's open found, if anything.
File openedFile(int fd, const std::string& path, const struct stat* st, Error& error) {
  if (fd < 0) {
    error = failed("open", path, errno);
    return nullptr;
  }
  error = Error();
  return std::make_unique<Descriptor>(fd, st);
}

File openEntryFile(const std::string& path, int flags, mode_t mode, bool (*kindOk)(mode_t),
                   Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath("open", path);
    return nullptr;
  }
  struct stat st;
  int fd = openEntry(path, flags, mode, kindOk, st);
  return openedFile(fd, path, &st, error);
}

// --- reading and writing -----------------------------------------------------

// At an offset, so that a message opened once is read from its start for
// each copy, whatever its header search read before.
ssize_t readSomeAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  ssize_t n;
  do {
    n = ::pread(fd, into, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

// Writes all of `data`; gives the errno of a failed write, or ENOSPC for a
// write that made no progress.
int writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

long NativeCalls::readAt(const File& in, std::uint64_t offset, char* into, std::size_t size,
                         int& code) {
  ssize_t n = readSomeAt(fdOf(in), into, size, offset);
  if (n < 0) code = errno;
  return static_cast<long>(n);
}

int NativeCalls::writeAll(const File& out, const char* data, std::size_t size) {
  return sys::writeAll(fdOf(out), data, size);
}

// --- copies ------------------------------------------------------------------

// The process's umask, read once: reading it means setting it.
mode_t processUmask() {
  static const mode_t mask = [] {
    mode_t old = ::umask(077);
    ::umask(old);
    return old;
  }();
  return mask;
}

// A copy is never more readable than its message: the message's read and
// write bits, the owner's always, the group's only while the copy's group is
// the message's. The copy is created without group bits, so that no one of
// a foreign group can open it before its mode is final, and gains them once
// its group is known.
mode_t copyMode(const File& message) {
  const auto* from = message ? static_cast<const Descriptor*>(message.get()) : nullptr;
  if (from == nullptr || !from->mode()) return 0600;
  return (*from->mode() & 0666) | 0600;
}

void widenToGroup(int copy, const File& message, mode_t mode) {
  mode_t wanted = mode & ~processUmask();
  if ((wanted & 0060) == 0) return;
  // A copy whose group cannot be learnt, or whose mode cannot be changed,
  // stays without group bits: more private, never less, so a failure of
  // either call needs nothing more.
  struct stat st;
  if (::fstat(copy, &st) == 0 && st.st_gid == static_cast<const Descriptor&>(*message).gid()) {
    ::fchmod(copy, wanted);
  }
}

// --- moves -------------------------------------------------------------------

bool flagRefused(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// A file system without hard links (FAT, many network shares) says EPERM.
bool linkRefused(int code) {
  return code == EPERM || code == EOPNOTSUPP;
}

// For file systems without RENAME_NOREPLACE: link() never replaces, so a file
// is linked under the new name and then unlinked under the old one; a folder,
// or a file where links are refused too, is renamed right after a fresh look
// at the target, or it would never leave the working directory.
int renameWithoutFlag(const std::string& from, const Parent& to) {
  struct stat st;
  if (::fstatat(AT_FDCWD, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(AT_FDCWD, from.c_str(), to.at(), to.leaf.c_str(), 0) == 0) {
      return ::unlinkat(AT_FDCWD, from.c_str(), 0) == 0 ? 0 : errno;
    }
    if (!linkRefused(errno)) return errno;
  }
  if (::fstatat(to.at(), to.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(AT_FDCWD, from.c_str(), to.at(), to.leaf.c_str()) == 0 ? 0 : errno;
}

int moveNoReplace(const std::string& from, const std::string& to) {
  Parent target;
  if (int code = openParent(to, target); code != 0) return code;
  if (::renameat2(AT_FDCWD, from.c_str(), target.at(), target.leaf.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  int code = errno;
  return flagRefused(code) ? renameWithoutFlag(from, target) : code;
}

// --- the console -------------------------------------------------------------

void writeTo(int fd, std::string_view bytes) {
  ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
  (void)ignored;
}

// --- the system --------------------------------------------------------------

class PosixSystem : public System {
 public:
  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    return presenceAt(path, why);
  }

  bool isLink(const std::string& path) override {
    struct stat st;
    return !holdsZeroByte(path) &&
           ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  }

  Error makeDir(const std::string& path) override {
    if (holdsZeroByte(path)) return refusedPath("mkdir", path);
    Parent parent;
    if (int code = openParent(path, parent); code != 0) return failed("mkdir", path, code);
    if (::mkdirat(parent.at(), parent.leaf.c_str(), 0777) != 0) {
      return failed("mkdir", path, errno);
    }
    return {};
  }

  File openRead(const std::string& path, Error& error) override {
    return openEntryFile(path, O_RDONLY, 0, isMessageKind, error);
  }

  Error readAt(const File& file, const std::string& path, std::uint64_t offset, char* into,
               std::size_t size, std::size_t& got) override {
    got = 0;
    int code = 0;
    long n = NativeCalls::readAt(file, offset, into, size, code);
    if (n < 0) return failed("read", path, code);
    got = static_cast<std::size_t>(n);
    return {};
  }

  File createNew(const std::string& path, const File& message, Error& error) override {
    if (holdsZeroByte(path)) {
      error = refusedPath("open", path);
      return nullptr;
    }
    mode_t mode = copyMode(message);
    int fd = openNoLinks(path, O_WRONLY | O_CREAT | O_EXCL, mode & ~0070);
    if (fd >= 0 && message) widenToGroup(fd, message, mode);
    return openedFile(fd, path, nullptr, error);
  }

  Error copyStream(const File& in, const std::string& inPath, const File& out,
                   const std::string& outPath) override {
    return copyBlocks<NativeCalls>(in, inPath, out, outPath);
  }

  Error renameNoReplace(const std::string& from, const std::string& to) override {
    if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", from + " " + to);
    int code = moveNoReplace(from, to);
    return code == 0 ? Error() : failed("rename", from + " " + to, code);
  }

  Error listFolder(const std::string& path, NameList& names) override {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return failed("open", path, errno);
    Error error;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) error = failed("read", path, errno);
        break;
      }
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.add(name);
    }
    ::closedir(dir);
    if (error) names.clear();
    return error;
  }

  Error appendOnce(const std::string& path, std::string_view bytes) override {
    Error error;
    File file = openEntryFile(path, O_WRONLY | O_APPEND | O_CREAT, 0660, isLogKind, error);
    if (error) return error;
    if (!bytes.empty()) {
      ssize_t ignored = ::write(fdOf(file), bytes.data(), bytes.size());
      (void)ignored;
    }
    return {};
  }

  void writeStderr(std::string_view bytes) override { writeTo(STDERR_FILENO, bytes); }
  void writeStdout(std::string_view bytes) override { writeTo(STDOUT_FILENO, bytes); }
  bool stderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  bool stdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  std::tm localNow() override { return nativeLocalNow(); }
  const std::vector<ZoneEntry>& localZoneEntries() override { return nativeZoneEntries(); }
  LocalTime localTimeAt(std::int64_t unixSeconds) override {
    return nativeLocalTimeAt(unixSeconds);
  }
};

}  // namespace

System& realSystem() {
  static PosixSystem system;
  return system;
}

// --- the process -------------------------------------------------------------

void prepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    // open() takes the lowest free number, which is `fd` itself; anything
    // else means the descriptor table is in a state we leave alone.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void finishProcess() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string_view usageReference() {
  return "man postvane";
}

bool isPlatformHelpArgument(std::string_view) {
  return false;
}

}  // namespace sys
