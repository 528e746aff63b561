// The seam on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/clock_posix.h"
#include "platform/system.h"

namespace sys {

namespace {

constexpr std::size_t kCopyBlock = 32768;
constexpr std::size_t kFirstRead = 65536;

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

class Descriptor : public OpenFile {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() override { closeOnce(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int fdOf(const File& file) {
  return static_cast<const Descriptor&>(*file).fd();
}

File openWith(const std::string& path, int flags, mode_t mode, Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath("open", path);
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = failed("open", path, errno);
    return nullptr;
  }
  error = Error();
  return std::make_unique<Descriptor>(fd);
}

ssize_t readSome(int fd, char* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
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

// Room for the next read; the first time the buffer fills, the file's size
// tells how much room the whole text needs, so it is held once.
void growForNextRead(int fd, std::string& bytes, std::size_t used) {
  std::size_t want = std::max<std::size_t>(bytes.size() * 2, kFirstRead);
  struct stat st;
  if (bytes.size() == kFirstRead && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::size_t>(st.st_size) >= used) {
    want = static_cast<std::size_t>(st.st_size) + 1;
  }
  bytes.resize(want);
}

bool flagRefused(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// A file system without hard links (FAT, many network shares) says EPERM.
bool linkRefused(int code) {
  return code == EPERM || code == EOPNOTSUPP;
}

Presence presenceAt(const std::string& path) {
  if (holdsZeroByte(path)) return Presence::unknown;
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::exists;
  return errno == ENOENT ? Presence::notFound : Presence::unknown;
}

// For file systems without RENAME_NOREPLACE: link() never replaces, so a file
// is linked under the new name and then unlinked under the old one; a folder,
// or a file where links are refused too, is renamed right after a fresh look
// at the target, or it would never leave the working directory.
int renameWithoutFlag(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0 ? 0 : errno;
    if (!linkRefused(errno)) return errno;
  }
  if (presenceAt(to) != Presence::notFound) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

class PosixSystem : public System {
 public:
  Presence query(const std::string& path) override { return presenceAt(path); }

  Error makeDir(const std::string& path) override {
    if (holdsZeroByte(path)) return refusedPath("mkdir", path);
    if (::mkdir(path.c_str(), 0777) != 0) return failed("mkdir", path, errno);
    return {};
  }

  Error readWhole(const std::string& path, std::string& bytes) override {
    bytes.clear();
    Error error;
    File file = openWith(path, O_RDONLY, 0, error);
    if (error) return error;
    int fd = fdOf(file);
    std::size_t used = 0;
    bytes.resize(kFirstRead);
    for (;;) {
      if (used == bytes.size()) growForNextRead(fd, bytes, used);
      ssize_t n = readSome(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        error = failed("read", path, errno);
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return error;
  }

  File openRead(const std::string& path, Error& error) override {
    return openWith(path, O_RDONLY, 0, error);
  }

  File createNew(const std::string& path, const File&, Error& error) override {
    return openWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, error);
  }

  Error copyStream(const File& in, const std::string& inPath, const File& out,
                   const std::string& outPath) override {
    if (!in || !out) return {};
    char block[kCopyBlock];
    for (;;) {
      ssize_t n = readSome(fdOf(in), block, sizeof block);
      if (n < 0) return failed("read", inPath, errno);
      if (n == 0) return {};
      if (int code = writeAll(fdOf(out), block, static_cast<std::size_t>(n)); code != 0) {
        return failed("write", outPath, code);
      }
    }
  }

  Error renameNoReplace(const std::string& from, const std::string& to) override {
    if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", from + " " + to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    int code = errno;
    if (flagRefused(code)) code = renameWithoutFlag(from, to);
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
    File file = openWith(path, O_WRONLY | O_APPEND | O_CREAT, 0660, error);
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
  std::tm localNow() override { return posixLocalNow(); }

 private:
  static void writeTo(int fd, std::string_view bytes) {
    ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
    (void)ignored;
  }
};

}  // namespace

System& realSystem() {
  static PosixSystem system;
  return system;
}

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

}  // namespace sys
