#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include "platform/sys.h"

namespace sys {

namespace {

constexpr std::size_t kCopyBlock = 32768;
constexpr std::size_t kFirstRead = 65536;

// The C library would cut such a path at the zero byte and act on another
// file, so the layer refuses it before any call is made.
bool holdsZeroByte(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

std::string fileOpText(std::string_view op, std::string_view path, std::string_view message) {
  std::string text;
  text.reserve(op.size() + path.size() + message.size() + 3);
  text.append(op).append(" ").append(path).append(": ").append(message);
  return text;
}

// A real EINVAL from the system keeps the system's own text; only this
// layer's refusal of a path with a zero byte reads "invalid argument".
Error refusedPath(std::string_view op, std::string_view path) {
  return Error::text(fileOpText(op, path, "invalid argument"), EINVAL);
}

// Never retried: on Linux a close interrupted by a signal has released the
// descriptor already, and a retry could close one opened meanwhile.
void closeOnce(int fd) {
  ::close(fd);
}

}  // namespace

Error Error::text(std::string message, int code) {
  Error e;
  e.message_ = std::move(message);
  e.code_ = code;
  return e;
}

Error Error::fileOp(std::string_view op, std::string_view path, int code) {
  return text(fileOpText(op, path, systemMessage(code)), code);
}

std::string systemMessage(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

Presence query(const std::string& path) {
  if (holdsZeroByte(path)) return Presence::unknown;
  struct stat st;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::exists;
  return errno == ENOENT ? Presence::notFound : Presence::unknown;
}

Error makeDir(const std::string& path) {
  if (holdsZeroByte(path)) return refusedPath("mkdir", path);
  if (::mkdir(path.c_str(), 0777) != 0) return Error::fileOp("mkdir", path, errno);
  return {};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) closeOnce(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) closeOnce(fd_);
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

File openWith(const std::string& path, int flags, mode_t mode, Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath("open", path);
    return File();
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  error = fd < 0 ? Error::fileOp("open", path, errno) : Error();
  return File(fd);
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

}  // namespace

Error readWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  Error error;
  File file = openWith(path, O_RDONLY, 0, error);
  if (error) return error;
  std::size_t used = 0;
  bytes.resize(kFirstRead);
  for (;;) {
    if (used == bytes.size()) growForNextRead(file.fd(), bytes, used);
    ssize_t n = readSome(file.fd(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      error = Error::fileOp("read", path, errno);
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return error;
}

File openRead(const std::string& path, Error& error) {
  return openWith(path, O_RDONLY, 0, error);
}

File createNew(const std::string& path, Error& error) {
  return openWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, error);
}

Error copyStream(const File& in, const std::string& inPath, const File& out,
                 const std::string& outPath) {
  if (!in.isOpen() || !out.isOpen()) return {};
  char block[kCopyBlock];
  for (;;) {
    ssize_t n = readSome(in.fd(), block, sizeof block);
    if (n < 0) return Error::fileOp("read", inPath, errno);
    if (n == 0) return {};
    if (int code = writeAll(out.fd(), block, static_cast<std::size_t>(n)); code != 0) {
      return Error::fileOp("write", outPath, code);
    }
  }
}

namespace {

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
int renameWithoutFlag(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) return ::unlink(from.c_str()) == 0 ? 0 : errno;
    if (!linkRefused(errno)) return errno;
  }
  if (query(to) != Presence::notFound) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Error renameNoReplace(const std::string& from, const std::string& to) {
  auto failure = [&](int code) { return Error::fileOp("rename", from + " " + to, code); };
  if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", from + " " + to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int code = errno;
  if (flagRefused(code)) code = renameWithoutFlag(from, to);
  return code == 0 ? Error() : failure(code);
}

void NameList::add(std::string_view name) {
  offsets_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  lengths_.push_back(static_cast<std::uint32_t>(name.size()));
  bytes_.append(name);
}

std::string_view NameList::operator[](std::size_t i) const {
  return std::string_view(bytes_).substr(offsets_[i], lengths_[i]);
}

void NameList::sortBytewise() {
  // Sort an index and rebuild: string_view comparison is memcmp, which
  // compares bytes as unsigned values, shorter prefix first.
  std::vector<std::uint32_t> order(offsets_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [this](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
  std::vector<std::uint32_t> offsets(order.size()), lengths(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    offsets[i] = offsets_[order[i]];
    lengths[i] = lengths_[order[i]];
  }
  offsets_ = std::move(offsets);
  lengths_ = std::move(lengths);
}

void NameList::clear() {
  bytes_.clear();
  offsets_.clear();
  lengths_.clear();
}

Error listFolder(const std::string& path, NameList& names) {
  names.clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Error::fileOp("opendir", path, errno);
  Error error;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) error = Error::fileOp("readdir", path, errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.add(name);
  }
  ::closedir(dir);
  if (error) names.clear();
  return error;
}

Error appendOnce(const std::string& path, std::string_view bytes) {
  Error error;
  File file = openWith(path, O_WRONLY | O_APPEND | O_CREAT, 0660, error);
  if (error) return error;
  if (!bytes.empty()) {
    ssize_t ignored = ::write(file.fd(), bytes.data(), bytes.size());
    (void)ignored;
  }
  return {};
}

void writeStderr(std::string_view bytes) {
  ssize_t ignored = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  (void)ignored;
}

bool stderrIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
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
