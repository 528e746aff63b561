// The files and the console on Linux and other POSIX systems: the promises
// of files.h kept with descriptors, *at() calls relative to held folders,
// O_NOFOLLOW and O_NONBLOCK opens, and RENAME_NOREPLACE.
//
// Laid out in the same sections as windows/system.cc; the loops that the two
// share are in native_loops.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/held_folders.h"
#include "platform/native_clock.h"
#include "platform/native_loops.h"
#include "platform/owners.h"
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

// errno-like codes for outcomes that no errno names; all below 0.
constexpr int kForeignFolder = -1;      // a folder of the run is another user's
constexpr int kReplacedMeanwhile = -2;  // a moved file's old name now names another
constexpr int kMovedUnguarded = -3;     // moved by a rename that could have replaced
constexpr int kOtherAtCopysName = -4;   // a copy to take back is no longer at its name

SystemFailure failureOf(int code) {
  switch (code) {
    case kForeignFolder:
      return {Failure::other, EACCES, "the folder belongs to another user"};
    case kReplacedMeanwhile:
      return {Failure::other, EBUSY,
              "another file took the name during the move and stays there; the message is in "
              "the backup folder"};
    case kOtherAtCopysName:
      return {Failure::other, EBUSY, "another file stands at its name now"};
    case kMovedUnguarded:
      return {Failure::unguarded, 0,
              "moved without the guarantee that nothing is replaced: the file system offers "
              "neither a rename that never replaces nor links"};
  }
  // EINVAL means a refused name only where nothing else can be meant: the
  // steps that use a flag some file systems lack (O_TMPFILE,
  // RENAME_NOREPLACE) decide on it before.
  bool refusedName = code == ENAMETOOLONG || code == EILSEQ || code == EINVAL;
  Failure kind = code == ENOENT   ? Failure::notFound
                 : code == EEXIST ? Failure::exists
                 : refusedName    ? Failure::nameRefused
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
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) closeOnce(fd_);
    fd_ = fd;
  }
  // Closes now and says how: 0, or the errno of a close that failed (EIO,
  // a write-back that was lost). An interrupted close has released the
  // descriptor all the same.
  int closeNow() {
    if (fd_ < 0) return 0;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Which entry a name stood for: its device and inode; for a symbolic link,
// which no descriptor holds and whose inode a new link may take again, also
// its change time.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<struct timespec> changed;
  bool of(const struct stat& st) const {
    return sameInode(st) && (!changed || sameTime(*changed, st.st_ctim));
  }
  // A move changes a link's change time: after one only the inode counts.
  bool sameInode(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

Identity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, std::nullopt};
}

// An open message, log or copy; for a message also what its open found: the
// mode and group that its copies follow, the size that its reading makes
// room for, and which file it is, its size and time, for the look before
// its move (with the user's own link that led to it, the link's identity).
class Descriptor : public OpenFile {
 public:
  Descriptor(int fd, const struct stat* st) : fd_(fd) {
    if (st != nullptr) {
      mode_ = st->st_mode;
      gid_ = st->st_gid;
      size_ = st->st_size;
      file_ = identityOf(*st);
      mtime_ = st->st_mtim;
    }
  }
  int fd() const { return fd_.get(); }
  int closeNow() { return fd_.closeNow(); }
  void adopt(int fd) { fd_.reset(fd); }
  const Identity& file() const { return file_; }
  const struct timespec& mtime() const { return mtime_; }
  // The entry at the message's name: the link that was followed, or the file.
  const Identity& entry() const { return link_ ? *link_ : file_; }
  bool throughLink() const { return link_.has_value(); }
  void followedLink(const Identity& link) { link_ = link; }
  std::optional<mode_t> mode() const { return mode_; }
  gid_t gid() const { return gid_; }
  off_t size() const { return size_; }
  // Whether a read that was asked for `asked` bytes, gave `got` and so
  // brought the bytes read to `total`, reached the end of a file of the
  // size its open found: one more read would only say so. A short read
  // before that size (network file systems give them) is not the end.
  bool endsAt(off_t total, std::size_t asked, std::size_t got) const {
    return mode_ && S_ISREG(*mode_) && got < asked && total == size_;
  }

 private:
  Fd fd_;
  std::optional<mode_t> mode_;
  gid_t gid_ = 0;
  off_t size_ = 0;
  Identity file_;
  struct timespec mtime_ {};
  std::optional<Identity> link_;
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
  static long readSome(const File& in, std::uint64_t offset, char* into, std::size_t size,
                       Code& code);
  static Code writeAll(const File& out, const char* data, std::size_t size);
  static Error failed(std::string_view op, std::string_view path, Code code) {
    return sys::failed(op, path, code);
  }
  static Code ownLinkTarget(const Name& link, Name& target);
  // The link went, or was replaced by another entry, since the open.
  static bool changedMeanwhile(Code code) { return code == EAGAIN || code == ENOENT; }
  static bool reachedEnd(const File& in, std::uint64_t offset, std::size_t asked, long got);
  static bool isFolder(const File& message);
  static Error unchanged(const File& message, const std::string& path);
  static bool standsAt(const File& message, const std::string& path);
  static void closeMessage(File& message);
  struct CopyPlace;
  static Error nameCopy(File& copy, CopyPlace& place, const std::string& path);
  static Error closeCopy(File& copy, const std::string& path);
  static Error takeBackCopy(File& copy, const CopyPlace& place, const std::string& path);
  static void discardCopy(File& copy, const CopyPlace& place);
};

// Makes `call` (a call that gives -1 and errno on failure) again while a
// signal interrupts it: an interrupted call is no failure of the step (an
// interrupted listing would make an empty run). Never for close(), whose
// descriptor is released even when it is interrupted.
template <typename Call>
int untilDone(Call call) {
  int result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

int fstatAt(int dir, const char* path, struct stat* st, int flags) {
  return untilDone([&] { return ::fstatat(dir, path, st, flags); });
}

int fstatOf(int fd, struct stat* st) {
  return untilDone([&] { return ::fstat(fd, st); });
}

int openAt(int dir, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// --- users -------------------------------------------------------------------

// The user's name, or the number where the user database has none.
std::string userName(uid_t uid) {
  char buffer[4096];
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

Error anotherUsersLog(const std::string& path, uid_t owner) {
  return Error::fileOp(
      "open", path,
      {Failure::other, EACCES, "it belongs to another user (" + userName(owner) + ")"});
}

// --- the run's own folders: opened once, no symbolic link on the way --------

// One folder of a walk: a link there fails with ELOOP, not with the "not a
// folder" that O_DIRECTORY gives a link, so that the log says what it met.
int openFolderStep(int dir, const std::string& name) {
  int fd = openAt(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st;
  errno = fstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
              ? ELOOP
              : ENOTDIR;
  return -1;
}

// What the trusted owners' rule (owners.h) needs to know of the working
// folder, learnt once.
struct WorkingFolder {
  bool sticky = false;
  uid_t owner = 0;
  uid_t user = 0;   // the running (effective) user
  gid_t group = 0;  // the running (effective) group

  bool trusts(uid_t uid) const {
    const uid_t trusted[] = {user, 0, owner};
    return isTrustedOwner<uid_t>(uid, trusted, !sticky);
  }
  // Whether the user may take an entry of `uid`'s out of the folder
  // (owners.h, mayMove in files.h).
  bool letsMoveAny() const { return mayMoveAnyEntry<uid_t>(user, owner, user == 0, !sticky); }
  bool letsMove(uid_t uid) const { return letsMoveAny() || uid == user; }
};

// --- private in a sticky folder ---------------------------------------------

// What the run makes in a working folder with the sticky bit is its user's
// alone (files.h, Private in sticky folders).
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateLog = 0600;

// `mode` without the write bits of the group and others, which an earlier
// run (or an earlier version, with its 0660 log) may have left.
mode_t withoutOthersWrite(mode_t mode) {
  return mode & 07777 & ~static_cast<mode_t>(022);
}

// Sets `mode` on the folder `name` in `dir` ("." for `dir` itself) through
// a read-only descriptor, for fchmod refuses the O_PATH ones that the run
// holds; only while it is a folder of `user`'s. A failure leaves the mode
// as it was, which the folder was made with or had before: never wider.
void setFolderMode(int dir, const char* name, mode_t mode, uid_t user) {
  Fd folder(openAt(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  struct stat st;
  if (folder.get() < 0 || fstatOf(folder.get(), &st) != 0 || st.st_uid != user) return;
  ::fchmod(folder.get(), mode);
}

// The user's own log, opened as `log` and described by `st`, loses what an
// earlier version left open to the group and others.
void keepLogPrivate(int log, const struct stat& st, uid_t user) {
  if (!S_ISREG(st.st_mode) || st.st_uid != user || (st.st_mode & 022) == 0) return;
  ::fchmod(log, withoutOthersWrite(st.st_mode));
}

// A folder of the run, opened once without following a link: which file it
// is (to tell whether its path still names it), whose it is, its group, and
// the group that files made in it get, once a copy has shown it.
struct HeldFolder {
  Fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  gid_t group = 0;
  bool foreign = false;  // another user's: nothing below it is used
  mode_t mode = 0;       // its permission bits, as held or as last set
  std::optional<gid_t> newFileGroup;

  int at() const { return fd.get() >= 0 ? fd.get() : AT_FDCWD; }
};

// Where a path leads: the folder that holds its last name, as a key
// ("" is the working folder, "/" the file system's root; no empty parts
// and no "."), and that name ("." when the path ends in "/").
struct Place {
  std::string folder;
  std::string leaf;

  // The key of the entry itself, "" when it cannot be a held folder.
  std::string entryKey() const {
    if (leaf == "." || leaf == "..") return "";
    if (folder.empty()) return leaf;
    return folder == "/" ? "/" + leaf : folder + "/" + leaf;
  }
};

Place placeOf(const std::string& path) {
  Place place;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    place.leaf = path;
    return place;
  }
  place.leaf = slash + 1 < path.size() ? path.substr(slash + 1) : ".";
  // A char, not the literal "/": GCC 12 warns falsely (-Wrestrict) when a
  // one-character literal is assigned to a string at -O2 (GCC bug 105329).
  if (path[0] == '/') place.folder = '/';
  std::size_t start = 0;
  for (std::size_t end; start < slash; start = end + 1) {
    end = path.find('/', start);
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") continue;
    if (!place.folder.empty() && place.folder != "/") place.folder += '/';
    place.folder += part;
  }
  return place;
}

// What a failed look at an entry means, from its errno.
Presence absenceFrom(int code, SystemFailure* why) {
  if (code == ENOENT) return Presence::notFound;
  if (why != nullptr) *why = failureOf(code);
  return Presence::unknown;
}

std::string parentKey(const std::string& key) {
  std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : key.substr(0, slash);
}

std::string lastName(const std::string& key) {
  return key.substr(key.rfind('/') + 1);
}

// The folders of a run, each opened when first needed and held, by the
// policy of held_folders.h, so that no step walks its path again.
class Folders {
 public:
  const WorkingFolder& working() {
    if (!working_) working_ = lookAtWorkingFolder();
    return *working_;
  }

  // The folder at `key`, opened now if it is not held; nullptr with `code`
  // (an errno, or kForeignFolder for a folder below another user's).
  HeldFolder* get(const std::string& key, int& code) {
    if (key.empty()) return &here_;
    if (auto it = held_.find(key); it != held_.end()) {
      order_.used(key);
      return it->second.get();
    }
    return open(key, code);
  }

  // Before a change in the folder at `key`: in a sticky working folder,
  // each held folder of the user's own on the way there, the folder too,
  // loses the group's and others' write (files.h, Private in sticky
  // folders). Only before a change, so that a dry run, which only reads
  // through these files, leaves the modes as they are.
  void keepPrivateTo(const std::string& key) {
    if (!working().sticky || key.empty() || key.starts_with('/')) return;
    for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
      if (HeldFolder* folder = find(key.substr(0, end))) keepPrivate(*folder);
      if (end == std::string::npos) return;
    }
  }

  // The folder at `key` when the run may use what is in it (not another
  // user's); nullptr with an errno-like `code` otherwise.
  HeldFolder* usable(const std::string& key, int& code) {
    HeldFolder* folder = get(key, code);
    if (folder != nullptr && folder->foreign) {
      code = kForeignFolder;
      return nullptr;
    }
    return folder;
  }

  // The held folder at `key`, or nullptr; nothing is opened.
  HeldFolder* find(const std::string& key) {
    auto it = held_.find(key);
    return it == held_.end() ? nullptr : it->second.get();
  }

  // Holds the folder that was just opened at `key` as `fd`; on failure
  // closes it and gives the errno.
  HeldFolder* hold(const std::string& key, int fd, int& code) {
    auto folder = std::make_unique<HeldFolder>();
    folder->fd.reset(fd);
    struct stat st;
    if (fstatOf(fd, &st) != 0) {
      code = errno;
      return nullptr;
    }
    folder->dev = st.st_dev;
    folder->ino = st.st_ino;
    folder->owner = st.st_uid;
    folder->group = st.st_gid;
    folder->foreign = !working().trusts(st.st_uid);
    folder->mode = st.st_mode & 07777;
    drop(key);
    while (std::optional<std::string> oldest = order_.toLetGo(key, capacity())) drop(*oldest);
    order_.used(key);
    HeldFolder* held = folder.get();
    held_[key] = std::move(folder);
    return held;
  }

  // Lets go of the folder at `key` and of every folder held below it: its
  // path no longer names it.
  void drop(const std::string& key) {
    for (auto it = held_.begin(); it != held_.end();) {
      if (HeldFolderOrder::isAtOrBelow(it->first, key)) {
        order_.dropped(it->first);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void releaseAll() {
    held_.clear();
    order_.clear();
    working_.reset();
  }

 private:
  void keepPrivate(HeldFolder& folder) {
    if (folder.owner != working().user || (folder.mode & 022) == 0) return;
    folder.mode = withoutOthersWrite(folder.mode);
    setFolderMode(folder.fd.get(), ".", folder.mode, folder.owner);
  }

  static WorkingFolder lookAtWorkingFolder() {
    WorkingFolder folder;
    folder.user = ::geteuid();
    folder.group = ::getegid();
    struct stat st;
    // A working folder that cannot be looked at is taken as sticky and the
    // user's own, so that only the user's and root's folders are used.
    if (fstatAt(AT_FDCWD, ".", &st, 0) != 0) {
      folder.sticky = true;
      folder.owner = folder.user;
      return folder;
    }
    folder.sticky = (st.st_mode & S_ISVTX) != 0;
    folder.owner = st.st_uid;
    return folder;
  }

  HeldFolder* open(const std::string& key, int& code) {
    int fd = -1;
    if (key == "/") {
      fd = openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    } else {
      HeldFolder* parent = get(parentKey(key), code);
      if (parent == nullptr) return nullptr;
      if (parent->foreign) {
        code = kForeignFolder;
        return nullptr;
      }
      fd = openFolderStep(parent->at(), lastName(key));
    }
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && shrink()) return open(key, code);
    if (fd < 0) {
      code = errno;
      return nullptr;
    }
    return hold(key, fd, code);
  }

  // Out of descriptors: lets go of every folder that may be let go.
  bool shrink() {
    std::size_t before = held_.size();
    for (auto it = held_.begin(); it != held_.end();) {
      if (HeldFolderOrder::isOwnEntry(it->first)) {
        ++it;
        continue;
      }
      order_.dropped(it->first);
      it = held_.erase(it);
    }
    return held_.size() < before;
  }

  // At most kMaxHeldFolders folders, and at most half of what the process
  // may open, so that messages, copies and the log always find a descriptor.
  std::size_t capacity() {
    if (capacity_ == 0) {
      struct rlimit limit;
      rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 64;
      capacity_ = static_cast<std::size_t>(std::clamp<rlim_t>(soft / 2, 4, kMaxHeldFolders));
    }
    return capacity_;
  }

  HeldFolder here_;  // the working folder itself, reached as AT_FDCWD
  std::optional<WorkingFolder> working_;
  std::unordered_map<std::string, std::unique_ptr<HeldFolder>> held_;
  HeldFolderOrder order_;
  std::size_t capacity_ = 0;
};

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
// The first link that the open in hand followed, which stands at the
// message's name: its identity is what the look before the move compares.
// One thread opens one entry at a time.
std::optional<Identity> firstLinkFollowed;

int NativeCalls::ownLinkTarget(const std::string& path, std::string& target) {
  Fd link(openAt(AT_FDCWD, path.c_str(), O_PATH | O_NOFOLLOW));
  if (link.get() < 0) return errno;
  struct stat st;
  if (fstatAt(link.get(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISLNK(st.st_mode)) return EAGAIN;
  if (st.st_uid != ::geteuid()) return EACCES;
  if (!firstLinkFollowed) firstLinkFollowed = Identity{st.st_dev, st.st_ino, st.st_ctim};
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
  if (entry.get() < 0 || fstatOf(entry.get(), &st) != 0) return -1;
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
    code = fstatOf(fd, &st) != 0 ? errno : kindOk(st.st_mode) ? 0 : ENXIO;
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
  firstLinkFollowed.reset();
  int fd = openEntry(path, flags, mode, kindOk, st);
  File file = openedFile(fd, path, &st, error);
  if (file && firstLinkFollowed) {
    static_cast<Descriptor&>(*file).followedLink(*firstLinkFollowed);
  }
  return file;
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

long NativeCalls::readSome(const File& in, std::uint64_t offset, char* into, std::size_t size,
                           int& code) {
  ssize_t n = readSomeAt(fdOf(in), into, size, offset);
  if (n < 0) code = errno;
  return static_cast<long>(n);
}

bool NativeCalls::reachedEnd(const File& in, std::uint64_t offset, std::size_t asked, long got) {
  return static_cast<const Descriptor&>(*in).endsAt(static_cast<off_t>(offset), asked,
                                                    static_cast<std::size_t>(got));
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
// the message's.
mode_t copyMode(const Descriptor* message) {
  if (message == nullptr || !message->mode()) return 0600;
  return (*message->mode() & 0666) | 0600;
}

// Whether a file made in `folder` now gets the group `group`, where that is
// known without making one. A new file takes the running group or the
// folder's (set-group-ID bit, a mount option), so when both are `group` so
// is the file's; otherwise an earlier copy in the folder has shown it.
std::optional<bool> newFileHasGroup(const HeldFolder& folder, gid_t runningGroup, gid_t group) {
  if (folder.group == group && runningGroup == group) return true;
  if (folder.newFileGroup) return *folder.newFileGroup == group;
  return std::nullopt;
}

// A copy whose group cannot be learnt, or whose mode cannot be changed,
// stays without group bits: more private, never less, so a failure of
// either call needs nothing more.
// `st` receives what the look at the copy found, 0 for its inode when it
// failed.
void widenToGroup(int copy, HeldFolder& folder, gid_t group, mode_t wanted, struct stat& st) {
  if (fstatOf(copy, &st) != 0) {
    st.st_ino = 0;
    return;
  }
  folder.newFileGroup = st.st_gid;
  if (st.st_gid == group) ::fchmod(copy, wanted);
}

// Opens the copy `name` in `folder` with `flags`, never opening an existing
// entry and never following a link. Where the copy's group is known
// beforehand it is created with its final mode; otherwise without group
// bits, so that no one of a foreign group can open it before its mode is
// final, and it gains them once its group is seen to be the message's.
// `st` receives what the copy is, for taking it back.
int openCopy(HeldFolder& folder, const char* name, int flags, const Descriptor* message,
             gid_t runningGroup, struct stat& st) {
  mode_t mode = copyMode(message);
  mode_t wanted = mode & ~processUmask();
  std::optional<bool> sameGroup;
  int fd;
  if ((wanted & 0060) == 0) {
    fd = openAt(folder.at(), name, flags, mode & ~0070);
  } else if ((sameGroup = newFileHasGroup(folder, runningGroup, message->gid()))) {
    fd = openAt(folder.at(), name, flags, *sameGroup ? mode : mode & ~0070);
  } else {
    fd = openAt(folder.at(), name, flags, mode & ~0070);
    if (fd >= 0) widenToGroup(fd, folder, message->gid(), wanted, st);
    return fd;
  }
  if (fd >= 0 && fstatOf(fd, &st) != 0) st.st_ino = 0;
  return fd;
}

// --- copies written whole ------------------------------------------------------

// How a file system lets a copy be written where no one sees it, decided at
// its first copy: unnamed (O_TMPFILE, then a link), under a temporary name
// renamed when whole, or, where it has neither a rename that never
// replaces nor links, at the copy's name itself.
enum class CopyWay { unnamed, temporary, atItsName };

// By device, for the whole process.
std::unordered_map<dev_t, CopyWay> copyWays;

// Whether an unnamed file is linked by its descriptor (AT_EMPTY_PATH, which
// older kernels allow only with CAP_DAC_READ_SEARCH) or through /proc.
enum class ByDescriptor { untried, allowed, refused };
ByDescriptor linkByDescriptor = ByDescriptor::untried;

// A file system without unnamed files says so at the open: NFS, CIFS, FAT
// and FUSE with EOPNOTSUPP, kernels older than O_TMPFILE with EISDIR or
// EINVAL.
bool noUnnamedFiles(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL;
}

// A name that says what the file is, unique in the process.
std::string temporaryName() {
  static unsigned long next = 0;
  return "postvane-unfinished-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++next);
}

struct NativeCalls::CopyPlace {
  Folders* folders = nullptr;
  std::string folder;  // the key of the folder it is made in
  dev_t dev = 0;       // its file system
  CopyWay way = CopyWay::unnamed;
  std::string standing;  // the name it stands at before nameAs, if any
  Identity copy;         // which file it is
};

// Creates the copy for `name` in `folder` in the way of its file system.
int makeCopy(HeldFolder& folder, const std::string& name, const Descriptor* message,
             gid_t runningGroup, NativeCalls::CopyPlace& at) {
  CopyWay& way = copyWays.try_emplace(folder.dev, CopyWay::unnamed).first->second;
  struct stat st {};
  at.dev = folder.dev;
  int fd = -1;
  if (way == CopyWay::unnamed) {
    // Readable too, in case the file system then refuses to link it.
    fd = openCopy(folder, ".", O_TMPFILE | O_RDWR, message, runningGroup, st);
    if (fd < 0 && noUnnamedFiles(errno)) way = CopyWay::temporary;
  }
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  if (way == CopyWay::temporary) {
    for (int tries = 0; tries < 64; ++tries) {
      at.standing = temporaryName();
      fd = openCopy(folder, at.standing.c_str(), flags, message, runningGroup, st);
      if (fd >= 0 || errno != EEXIST) break;
    }
  } else if (way == CopyWay::atItsName) {
    at.standing = name;
    fd = openCopy(folder, name.c_str(), flags, message, runningGroup, st);
  }
  at.way = way;
  at.copy = identityOf(st);
  return fd;
}

// Gives the unnamed file `fd` the name `name` in `dir`; never replaces.
int linkUnnamed(int fd, int dir, const std::string& name) {
  if (linkByDescriptor != ByDescriptor::refused) {
    if (untilDone([&] { return ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH); }) == 0) {
      linkByDescriptor = ByDescriptor::allowed;
      return 0;
    }
    if (errno != ENOENT || linkByDescriptor == ByDescriptor::allowed) return errno;
    linkByDescriptor = ByDescriptor::refused;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (untilDone([&] {
        return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
      }) == 0) {
    return 0;
  }
  // Without /proc an unnamed file cannot be named at all here: told as a
  // file system that refuses the link, so that the copy goes the way of
  // temporary names.
  int code = errno;
  return code == ENOENT && ::access("/proc/self/fd", X_OK) != 0 ? EOPNOTSUPP : code;
}

bool flagRefused(int code);
bool linkRefused(int code);
int unlinkIfStill(int dir, const std::string& name, const struct stat& file);

// Renames the whole copy from its temporary name to `name`, never replacing:
// RENAME_NOREPLACE, else a link and the temporary name's removal, else a
// fresh look and a plain rename, after which the file system's later
// copies are made at their names.
int renameTemporary(int dir, NativeCalls::CopyPlace& at, const std::string& name) {
  const char* from = at.standing.c_str();
  if (untilDone([&] { return ::renameat2(dir, from, dir, name.c_str(), RENAME_NOREPLACE); }) == 0) {
    return 0;
  }
  int code = errno;
  if (!flagRefused(code)) return code;
  if (untilDone([&] { return ::linkat(dir, from, dir, name.c_str(), 0); }) == 0) {
    (void)untilDone([&] { return ::unlinkat(dir, from, 0); });
    return 0;
  }
  code = errno;
  if (!linkRefused(code)) return code;
  copyWays[at.dev] = CopyWay::atItsName;
  struct stat st;
  if (fstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return untilDone([&] { return ::renameat(dir, from, dir, name.c_str()); }) == 0 ? 0 : errno;
}

const Descriptor& descriptorOf(const File& file) {
  return static_cast<const Descriptor&>(*file);
}

// Where a file system makes unnamed files but refuses to link them, the
// whole copy is written once more under a temporary name, with the same
// mode, and the file system's later copies are made there at once.
int toTemporary(Descriptor& copy, HeldFolder& folder, NativeCalls::CopyPlace& at) {
  copyWays[at.dev] = CopyWay::temporary;
  at.way = CopyWay::temporary;
  struct stat st;
  if (fstatOf(copy.fd(), &st) != 0) return errno;
  Fd temporary;
  for (int tries = 0; tries < 64 && temporary.get() < 0; ++tries) {
    at.standing = temporaryName();
    temporary.reset(openAt(folder.at(), at.standing.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 07777));
    if (temporary.get() < 0 && errno != EEXIST) return errno;
  }
  if (temporary.get() < 0) return EEXIST;
  char block[NativeCalls::kCopyBlock];
  for (off_t offset = 0;;) {
    ssize_t n = readSomeAt(copy.fd(), block, sizeof block, static_cast<std::uint64_t>(offset));
    if (n < 0) return errno;
    if (n == 0) break;
    if (int code = writeAll(temporary.get(), block, static_cast<std::size_t>(n)); code != 0) {
      return code;
    }
    offset += n;
  }
  struct stat made;
  if (fstatOf(temporary.get(), &made) != 0) return errno;
  ::fchmod(temporary.get(), st.st_mode & 07777);
  at.copy = identityOf(made);
  copy.adopt(temporary.release());
  return 0;
}

Error NativeCalls::nameCopy(File& copy, CopyPlace& at, const std::string& path) {
  if (at.way == CopyWay::atItsName) return {};
  const char* op = at.way == CopyWay::unnamed ? "link" : "rename";
  if (holdsZeroByte(path)) return refusedPath(op, path);
  Place place = placeOf(path);
  int code = 0;
  HeldFolder* folder = at.folders->usable(place.folder, code);
  bool temporary = at.way == CopyWay::temporary;
  if (folder != nullptr && !temporary) {
    code = linkUnnamed(fdOf(copy), folder->at(), place.leaf);
    if (linkRefused(code)) {
      op = "rename";
      code = toTemporary(static_cast<Descriptor&>(*copy), *folder, at);
      temporary = code == 0;
    }
  }
  if (folder != nullptr && temporary) code = renameTemporary(folder->at(), at, place.leaf);
  if (code != 0) return failed(op, path, code);
  at.standing.clear();
  return {};
}

Error NativeCalls::closeCopy(File& copy, const std::string& path) {
  int code = static_cast<Descriptor&>(*copy).closeNow();
  return code == 0 ? Error() : failed("close", path, code);
}

// The name `name` in the folder `folderKey` removed while it is `copy`.
int removeCopy(const NativeCalls::CopyPlace& at, const std::string& folderKey,
               const std::string& name) {
  int code = 0;
  HeldFolder* folder = at.folders->usable(folderKey, code);
  if (folder == nullptr) return code;
  struct stat st {};
  st.st_dev = at.copy.dev;
  st.st_ino = at.copy.ino;
  return unlinkIfStill(folder->at(), name, st);
}

Error NativeCalls::takeBackCopy(File&, const CopyPlace& at, const std::string& path) {
  Place place = placeOf(path);
  int code = at.copy.ino == 0 ? kOtherAtCopysName : removeCopy(at, place.folder, place.leaf);
  if (code == ENOENT) return {};
  if (code == kReplacedMeanwhile) code = kOtherAtCopysName;
  return code == 0 ? Error() : failed("unlink", path, code);
}

// A copy that never got its name leaves nothing: an unnamed file goes with
// its descriptor, a temporary name (or the copy's own, in the last way) is
// removed while it is this copy.
void NativeCalls::discardCopy(File&, const CopyPlace& at) {
  if (at.standing.empty() || at.copy.ino == 0) return;
  (void)removeCopy(at, at.folder, at.standing);
}

// --- a message's look before its move --------------------------------------------

bool NativeCalls::isFolder(const File& message) {
  const Descriptor& d = descriptorOf(message);
  return d.mode() && S_ISDIR(*d.mode());
}

Error changedWhileFiled(const std::string& path, const char* what) {
  return Error::fileOp("stat", path, {Failure::changed, 0, what});
}

Error NativeCalls::unchanged(const File& message, const std::string& path) {
  const Descriptor& d = descriptorOf(message);
  struct stat now;
  if (fstatAt(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed("stat", path, errno);
  }
  if (!d.entry().of(now))
    return changedWhileFiled(path, "another file took its name while it was filed");
  if (d.throughLink() && fstatOf(d.fd(), &now) != 0) return failed("stat", path, errno);
  if (now.st_size != d.size() || !sameTime(now.st_mtim, d.mtime())) {
    return changedWhileFiled(path, "it was written to while it was filed");
  }
  return {};
}

bool NativeCalls::standsAt(const File& message, const std::string& path) {
  struct stat st;
  return !holdsZeroByte(path) && fstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         descriptorOf(message).entry().sameInode(st);
}

void NativeCalls::closeMessage(File& message) {
  (void)static_cast<Descriptor&>(*message).closeNow();
}

// --- moves -------------------------------------------------------------------

bool flagRefused(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
}

// A file system without hard links (FAT, many network shares) says EPERM; a
// kernel or filter without the call, ENOSYS.
bool linkRefused(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
}

// Removes the name `name` only while it still names `file`. POSIX has no
// "unlink if still this file": a file put at the name between the look and
// the unlink, one call later, would be the one unlinked.
int unlinkIfStill(int dir, const std::string& name, const struct stat& file) {
  struct stat now;
  if (fstatAt(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (now.st_dev != file.st_dev || now.st_ino != file.st_ino) return kReplacedMeanwhile;
  return untilDone([&] { return ::unlinkat(dir, name.c_str(), 0); }) == 0 ? 0 : errno;
}

// Links the file open as `file` (an O_PATH descriptor) under `to`, which
// never replaces, then removes its old name if that still names it.
int moveByLink(int fromDir, const std::string& from, int file, const struct stat& st, int toDir,
               const std::string& to) {
  std::string self = "/proc/self/fd/" + std::to_string(file);
  if (untilDone([&] {
        return ::linkat(AT_FDCWD, self.c_str(), toDir, to.c_str(), AT_SYMLINK_FOLLOW);
      }) != 0) {
    return errno;
  }
  int code = unlinkIfStill(fromDir, from, st);
  // An old name removed meanwhile leaves the file under its new name only:
  // moved all the same.
  return code == ENOENT ? 0 : code;
}

// For file systems without RENAME_NOREPLACE. A file is linked under its new
// name as the very file that was opened: its name is opened as itself, so a
// link of the user's is moved as the link, not its target. A folder, or a
// file where links are refused too, is renamed after a fresh look at the
// target, or it would never leave the working folder; what comes to stand
// at the target between the look and the rename is replaced, so such a
// move is told as made without that guarantee.
int moveWithoutFlag(int fromDir, const std::string& from, int toDir, const std::string& to) {
  Fd file(openAt(fromDir, from.c_str(), O_PATH | O_NOFOLLOW));
  if (file.get() < 0) return errno;
  struct stat st;
  if (fstatOf(file.get(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    int code = moveByLink(fromDir, from, file.get(), st, toDir, to);
    if (!linkRefused(code)) return code;
  }
  if (fstatAt(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  int renamed = untilDone([&] { return ::renameat(fromDir, from.c_str(), toDir, to.c_str()); });
  return renamed == 0 ? kMovedUnguarded : errno;
}

int moveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (untilDone([&] {
        return ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return 0;
  }
  int code = errno;
  return flagRefused(code) ? moveWithoutFlag(fromDir, from, toDir, to) : code;
}

// --- the console -------------------------------------------------------------

// One write, made again only when a signal interrupted it before it wrote.
void writeTo(int fd, std::string_view bytes) {
  ssize_t ignored;
  do {
    ignored = ::write(fd, bytes.data(), bytes.size());
  } while (ignored < 0 && errno == EINTR);
}

// --- the system --------------------------------------------------------------

class PosixFiles final : public Files {
 public:
  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    if (holdsZeroByte(path)) {
      if (why != nullptr) *why = refusedPath("stat", path).failure();
      return Presence::unknown;
    }
    Place place = placeOf(path);
    int code = 0;
    HeldFolder* folder = usableFolder(place, code);
    if (folder == nullptr) return absenceFrom(code, why);
    std::string key = place.entryKey();
    if (HeldFolder* held = key.empty() ? nullptr : folders_.find(key)) {
      return recheck(folder->at(), place.leaf, key, held->dev, held->ino, why);
    }
    if (place.folder.empty() || key.empty()) return lookAt(folder->at(), place.leaf, why);
    return openAsQuery(*folder, place.leaf, key, why);
  }

  std::optional<std::string> foreignOwner(const std::string& path) override {
    if (holdsZeroByte(path)) return std::nullopt;
    std::string key = placeOf(path).entryKey();
    int code = 0;
    HeldFolder* folder = key.empty() ? nullptr : folders_.get(key, code);
    if (folder == nullptr || !folder->foreign) return std::nullopt;
    return userName(folder->owner);
  }

  void releaseFolders() override {
    folders_.releaseAll();
    logStands_ = false;
  }

  bool mayMove(const std::string& name) override {
    const WorkingFolder& working = folders_.working();
    if (working.letsMoveAny()) return true;
    struct stat st;
    if (holdsZeroByte(name) || fstatAt(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return true;
    }
    return working.letsMove(st.st_uid);
  }

  // A descriptor of the folder itself: flock() needs an open file, and an
  // O_PATH descriptor cannot be locked; a lock file would stay behind.
  FolderLock lockFolder(bool shared, SystemFailure* why) override {
    Fd folder(openAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY));
    int code = folder.get() < 0 ? errno : 0;
    const int how = (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    if (code == 0 && untilDone([&] { return ::flock(folder.get(), how); }) != 0) code = errno;
    if (code == EWOULDBLOCK) return FolderLock::busy;
    if (code != 0) {
      if (why != nullptr) *why = failureOf(code);
      return FolderLock::unavailable;
    }
    lock_.reset(folder.release());
    return FolderLock::held;
  }

  void unlockFolder() override { lock_.reset(-1); }

  bool isLink(const std::string& path) override {
    struct stat st;
    return !holdsZeroByte(path) && fstatAt(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
  }

  // A target beside the link, in or below the working folder; an absolute
  // one is no path of the run.
  std::optional<std::string> ownLinkTarget(const std::string& path) override {
    std::string target;
    if (holdsZeroByte(path) || NativeCalls::ownLinkTarget(path, target) != 0) return std::nullopt;
    if (target.starts_with('/')) return std::nullopt;
    return target;
  }

  std::string nameKey(std::string_view) override { return {}; }

  Error makeDir(const std::string& path) override {
    if (holdsZeroByte(path)) return refusedPath("mkdir", path);
    Place place = placeOf(path);
    int code = 0;
    HeldFolder* folder = usableFolder(place, code);
    if (folder == nullptr) return failed("mkdir", path, code);
    folders_.keepPrivateTo(place.folder);
    const WorkingFolder& working = folders_.working();
    mode_t mode = working.sticky ? kPrivateFolder : 0777;
    if (untilDone([&] { return ::mkdirat(folder->at(), place.leaf.c_str(), mode); }) != 0) {
      return failed("mkdir", path, errno);
    }
    // Set once more: a default ACL of the parent, not the umask, would
    // otherwise decide what the group may do in it.
    if (working.sticky) setFolderMode(folder->at(), place.leaf.c_str(), mode, working.user);
    // Nothing stood at the path: a folder still held for it was moved away.
    if (std::string key = place.entryKey(); !key.empty()) folders_.drop(key);
    return {};
  }

  std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) override {
    File file = openEntryFile(path, O_RDONLY, 0, isMessageKind, error);
    if (!file) return nullptr;
    return std::make_unique<NativeMessage<NativeCalls>>(path, std::move(file));
  }

  std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                      Error& error) override {
    if (holdsZeroByte(path)) {
      error = refusedPath("open", path);
      return nullptr;
    }
    Place place = placeOf(path);
    int code = 0;
    HeldFolder* folder = usableFolder(place, code);
    if (folder == nullptr) {
      error = failed("open", path, code);
      return nullptr;
    }
    folders_.keepPrivateTo(place.folder);
    const auto* from = static_cast<const Descriptor*>(nativeFileOf<NativeCalls>(message));
    NativeCalls::CopyPlace at;
    at.folders = &folders_;
    at.folder = place.folder;
    int fd = makeCopy(*folder, place.leaf, from, folders_.working().group, at);
    File file = openedFile(fd, path, nullptr, error);
    if (!file) return nullptr;
    return std::make_unique<NativeCopy<NativeCalls>>(path, std::move(file), std::move(at));
  }

  Error renameNoReplace(const std::string& from, const std::string& to) override {
    if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", from + " " + to);
    Place source = placeOf(from), target = placeOf(to);
    int code = 0;
    HeldFolder* toFolder = usableFolder(target, code);
    HeldFolder* fromFolder = toFolder ? usableFolder(source, code) : nullptr;
    if (fromFolder != nullptr) {
      folders_.keepPrivateTo(target.folder);
      code = moveNoReplace(fromFolder->at(), source.leaf, toFolder->at(), target.leaf);
    }
    return code == 0 ? Error() : failed("rename", from + " " + to, code);
  }

  bool oneFile(const std::string& a, const std::string& b) override {
    struct stat st;
    return linkedTwice(a, b, st);
  }

  Error finishMove(const std::string& from, const std::string& to, bool& finished) override {
    finished = false;
    struct stat moved;
    int lookFailed = 0;
    if (!linkedTwice(from, to, moved, &lookFailed)) {
      // A look at the backup path that fails is told as the backup test's.
      return lookFailed != 0 && lookFailed != ENOENT ? failed("stat", to, lookFailed) : Error();
    }
    Place source = placeOf(from);
    int code = 0;
    HeldFolder* fromFolder = usableFolder(source, code);
    if (fromFolder == nullptr) return {};
    code = unlinkIfStill(fromFolder->at(), source.leaf, moved);
    if (code == kReplacedMeanwhile || code == ENOENT) return {};
    if (code != 0) return failed("unlink", from, code);
    finished = true;
    return {};
  }

  Error listFolder(const std::string& path, NameList& names) override {
    names.clear();
    DIR* dir;
    do {
      dir = ::opendir(path.c_str());
    } while (dir == nullptr && errno == EINTR);
    if (dir == nullptr) return failed("open", path, errno);
    Error error;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      // An interrupted read of the folder has not moved on: it is read again.
      if (entry == nullptr && errno == EINTR) continue;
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
    if (holdsZeroByte(path)) return refusedPath("open", path);
    const WorkingFolder& working = folders_.working();
    struct stat st;
    Fd log(working.sticky ? openPrivateLog(path, st) : -1);
    if (log.get() < 0) {
      log.reset(openEntry(path, O_WRONLY | O_APPEND | O_CREAT, working.sticky ? kPrivateLog : 0660,
                          isLogKind, st));
    }
    if (log.get() < 0) return failed("open", path, errno);
    if (!working.trusts(st.st_uid)) return anotherUsersLog(path, st.st_uid);
    if (working.sticky) keepLogPrivate(log.get(), st, working.user);
    if (int code = writeAll(log.get(), bytes.data(), bytes.size()); code != 0) {
      return failed("write", path, code);
    }
    return {};
  }

 private:
  // Whether `a` and `b` are one file, not a folder, under two names (a link
  // count of two or more), neither followed; `st` describes what is at `b`.
  // `lookFailed`, when given, receives the errno of a failed look at `b`.
  bool linkedTwice(const std::string& a, const std::string& b, struct stat& st,
                   int* lookFailed = nullptr) {
    if (holdsZeroByte(a) || holdsZeroByte(b)) return false;
    Place one = placeOf(a), other = placeOf(b);
    int code = 0;
    HeldFolder* otherFolder = usableFolder(other, code);
    HeldFolder* oneFolder = otherFolder ? usableFolder(one, code) : nullptr;
    if (oneFolder == nullptr) return false;
    if (fstatAt(otherFolder->at(), other.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (lookFailed != nullptr) *lookFailed = errno;
      return false;
    }
    struct stat first;
    return !S_ISDIR(st.st_mode) && st.st_nlink >= 2 &&
           fstatAt(oneFolder->at(), one.leaf.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           first.st_dev == st.st_dev && first.st_ino == st.st_ino;
  }

  // The folder that holds the last name of `place`, when the run may use
  // what is in it; nullptr with an errno-like `code` otherwise.
  HeldFolder* usableFolder(const Place& place, int& code) {
    return folders_.usable(place.folder, code);
  }

  static Presence lookAt(int dir, const std::string& name, SystemFailure* why) {
    struct stat st;
    if (fstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::exists;
    return absenceFrom(errno, why);
  }

  // The query of a held folder: one look at what stands at its path. A
  // folder removed or replaced meanwhile is let go, so that the steps below
  // the path open what stands there now, or find it missing.
  Presence recheck(int dir, const std::string& name, const std::string& key, dev_t dev, ino_t ino,
                   SystemFailure* why) {
    struct stat st;
    if (fstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int code = errno;
      folders_.drop(key);
      return absenceFrom(code, why);
    }
    if (st.st_dev != dev || st.st_ino != ino) folders_.drop(key);
    return Presence::exists;
  }

  // Below a folder of the run, the query of a folder opens it: the open
  // tells whether it is there, and the steps below it need it open.
  Presence openAsQuery(HeldFolder& folder, const std::string& name, const std::string& key,
                       SystemFailure* why) {
    int fd = openAt(folder.at(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) {
      int code = 0;
      folders_.hold(key, fd, code);
      return Presence::exists;
    }
    if (errno == ENOTDIR) return Presence::exists;  // a file or a link: an entry all the same
    if (errno == EMFILE || errno == ENFILE) return lookAt(folder.at(), name, why);
    return absenceFrom(errno, why);
  }

  // The log created new, mode 0600 set on it once more, when the run has
  // not met it yet; -1 (and the usual open follows) when it stands.
  int openPrivateLog(const std::string& path, struct stat& st) {
    if (logStands_) return -1;
    int fd = openAt(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW,
                    kPrivateLog);
    logStands_ = true;
    if (fd < 0) return -1;
    ::fchmod(fd, kPrivateLog);
    if (fstatOf(fd, &st) == 0) return fd;
    closeOnce(fd);
    return -1;
  }

  Folders folders_;
  Fd lock_;  // the working folder, locked for the run
  // Whether this run has found or made its log, so that only its first text
  // tries to create it.
  bool logStands_ = false;
};

class PosixConsole final : public Console {
 public:
  void writeStderr(std::string_view bytes) override { writeTo(STDERR_FILENO, bytes); }
  void writeStdout(std::string_view bytes) override { writeTo(STDOUT_FILENO, bytes); }
  bool stderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  bool stdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
};

}  // namespace

System realSystem() {
  static PosixFiles files;
  static PosixConsole console;
  return {files, console, nativeClock()};
}

// --- the process -------------------------------------------------------------

namespace {

// The usual soft limit of 1,024 descriptors would let the run hold only
// half as many folders as it may; the hard limit allows more, and postvane
// never hands a descriptor to select().
void allowEveryHeldFolder() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 2 * kMaxHeldFolders + 64);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  // Where it is refused, the smaller limit stays and fewer folders are held.
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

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
  allowEveryHeldFolder();
}

void finishProcess() {}

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Error enterFolder(const std::string& folder) {
  if (holdsZeroByte(folder)) return refusedPath("chdir", folder);
  if (::chdir(folder.c_str()) == 0) return {};
  return failed("chdir", folder, errno);
}

std::optional<std::string> workingFolderPath() {
  // Linux paths can be longer than PATH_MAX; getcwd says ERANGE until the
  // buffer holds it.
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size()) != nullptr) return std::string(path.c_str());
    if (errno != ERANGE) return std::nullopt;
    path.resize(path.size() * 2);
  }
}

std::string_view folderSeparators() {
  return "/";
}

std::string_view usageReference() {
  return "man postvane";
}

bool isPlatformHelpArgument(std::string_view) {
  return false;
}

}  // namespace sys
