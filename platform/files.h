// Files and folders: every step of a run that reads or changes the disk.
//
// Each call below is an intent, and its comment is its promise: what it
// never follows, whom it trusts, what it never replaces, and what it does
// on each failure. The backends (posix/, windows/, fake/, dry_run/) keep
// these promises and do not restate them.
//
// Three rules hold for every call, because the working folder may be shared
// with other people and its names are outside input:
// - No link among the run's folders. A path with folders in it (below the
//   sorting root or the backup folder) is never resolved through a symbolic
//   link, whoever owns it; such a link fails the call (a query as
//   `unknown`, any other call as Failure::other).
// - Only the user's own links. The entries that openRead and appendOnce
//   open are followed through a link only when the link belongs to the
//   running user, at most kMaxLinks in a row; any other link is refused as
//   "permission denied". Those opens never block on a FIFO; a regular file
//   that another program holds (a lease) is waited for as a plain open
//   waits.
// - Trusted owners. In a working folder where anyone may make
//   entries but only their owners may remove them (a sticky folder such as
//   /tmp), an existing folder below it, and the log, are used only when
//   their owner is trusted; steps below another's folder fail (a query as
//   `unknown`), and the log's open fails. The folder itself is still found
//   by its query.
//
// A path that holds a zero byte is refused by every call ("invalid
// argument"), since the C library would cut it there.
//
// Private in sticky folders. In a working folder with the sticky bit, the
// folders that makeDir makes get mode 0700 and a new log 0600, set once
// more through the made folder or file itself, so that neither the umask
// nor a default ACL widens them; the running user's own folders of the run
// that stand already, and the user's own existing log, lose the group's and
// others' write bits before the run changes anything in them (never on a
// read, so that a dry run leaves them as they are). Another member of a team
// folder could otherwise remove or forge what the run files, or list who
// wrote to whom. Elsewhere the modes are the ones requested, under the
// umask.
//
// Held folders: a folder of the run may be held open from
// its first use, and every step below it made through what was opened;
// each query of the folder itself compares what stands at its path with
// what is held, so a folder removed or replaced meanwhile is found missing
// (or new) as by a path, and never written into afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace sys {

enum class Presence { exists, notFound, unknown };

// How the working folder was locked for the run (lockFolder).
enum class FolderLock {
  held,         // as asked, until unlockFolder
  busy,         // another process holds a lock that this one may not share
  unavailable,  // the file system refuses the lock; the run goes on without it
};

// The most symbolic links that openRead and appendOnce follow one after the
// other from one entry, as the Linux kernel's own limit for a path; the next
// one fails the open.
inline constexpr int kMaxLinks = 40;

// The names of a folder, "." and ".." left out, kept compactly (folders of
// 100,000 messages are the normal case).
class NameList {
 public:
  void add(std::string_view name);
  void sortBytewise();
  std::size_t size() const { return offsets_.size(); }
  std::string_view operator[](std::size_t i) const;
  void clear();

 private:
  std::string bytes_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> lengths_;
};

// A copy being written, made by createNew. Where the file system allows it
// the copy has no name while it is written (no one sees a part of it, and a
// run killed meanwhile leaves nothing under a copy's name), and gets its
// name only from nameAs, once it is whole. A copy that never got its name
// is gone with the object; one that did stays.
class CopyFile {
 public:
  virtual ~CopyFile() = default;
  // The name the copy has, or is to get, which its failures name.
  const std::string& path() const { return path_; }
  // A line for standard error that making this copy gave, which the
  // system gives once a run (on Windows: a volume that keeps no download
  // marks); empty almost always.
  const std::string& notice() const { return notice_; }
  void setNotice(std::string line) { notice_ = std::move(line); }

  // Gives the whole copy the name `path`, in the folder it was made in.
  // Never replaces an entry: a taken name fails as Failure::exists, and
  // the copy may then be given another. A name that the file system refuses
  // fails as Failure::nameRefused. Fails as "link <path>: ..." or "rename
  // <path>: ...". A copy made under its name already (where the file system
  // has no unnamed files and no rename that never replaces) keeps it.
  virtual Error nameAs(const std::string& path) = 0;

  // Closes the copy: a close that fails (a write-back that was lost, as
  // NFS reports it) is "close <path>: ...", and the copy may not be whole.
  virtual Error close() = 0;

  // Removes the copy's name again, only while the name still names this
  // very copy (its device and inode), never anything else that stands
  // there; a name that already names nothing is no failure. Fails as
  // "unlink <path>: ...".
  virtual Error takeBack() = 0;

 protected:
  explicit CopyFile(std::string path) : path_(std::move(path)) {}
  void setPath(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
  std::string notice_;
};

// A message opened once for all its reading (openRead): the search of its
// headers and each of its copies read this one file, whatever comes to
// stand at its name meanwhile. Closed when it goes. Its open records which
// file it is (device and inode) and its size and modification time, before
// its first read.
class MessageFile {
 public:
  virtual ~MessageFile() = default;
  // The path it was opened by, which its failures name.
  const std::string& path() const { return path_; }

  // Reads up to `size` bytes from `offset` on; `got` is 0 at its end.
  // Fails as "read <path>: ...".
  virtual Error readAt(std::uint64_t offset, char* into, std::size_t size, std::size_t& got) = 0;

  // Writes the message from its start into `copy` (made by the same Files)
  // until its end, however much of it was read before; stops at the first
  // failed read ("read <path>: ..."), or failed or short write ("write
  // <copy>: ...").
  virtual Error copyInto(CopyFile& copy) = 0;

  // Whether it opened a folder, which has nothing to copy.
  virtual bool isFolder() const = 0;

  // A fresh look at path(): empty while it still names the file that was
  // opened, unchanged in size and modification time since the open. For
  // the user's own link to a message kept elsewhere, the link itself must
  // be the one followed and the open file must show the same size and
  // time. Otherwise Failure::changed ("stat <path>: another file took its
  // name while it was filed", or "... it was written to while it was
  // filed"), or the look's own failure ("stat <path>: ...").
  virtual Error unchanged() = 0;

  // Closes the file; what its open recorded stays for standsAt.
  virtual void close() = 0;

  // Whether the entry at `path`, not followed, is the entry that was
  // opened at path() (the user's link as that link): that the message has
  // been moved there.
  virtual bool standsAt(const std::string& path) = 0;

 protected:
  explicit MessageFile(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

class Files {
 public:
  virtual ~Files() = default;

  // --- reads ---------------------------------------------------------------

  // Whether an entry stands at `path`. Only "not found" is notFound; every
  // other failure (not a folder, access refused, a link among the folders,
  // another's folder) is `unknown`, and `why`, when given, receives what
  // the system said. A symbolic link at the end of the path is an entry
  // like any other.
  virtual Presence query(const std::string& path, SystemFailure* why = nullptr) = 0;

  // Whether the entry at `path` is itself a symbolic link, for telling the
  // user why a folder of the run is not used.
  virtual bool isLink(const std::string& path) = 0;

  // The name of the owner of the folder at `path` when the run does not use
  // it because that owner is not trusted, for telling the user why;
  // std::nullopt otherwise.
  virtual std::optional<std::string> foreignOwner(const std::string& path) = 0;

  // Where the entry at `path` leads when it is the running user's own
  // symbolic link, the one link that openRead and appendOnce would follow
  // there: its target, read beside the link. Nothing for any other entry,
  // or a target that no path of the run can name.
  virtual std::optional<std::string> ownLinkTarget(const std::string& path) = 0;

  // Whether the entries at `a` and `b` are one and the same file under two
  // names, neither followed through a link: what a move cut short between
  // its link and its removal leaves (see finishMove). False on any failure.
  virtual bool oneFile(const std::string& a, const std::string& b) = 0;

  // The key under which the file system tells the names of one folder
  // apart: two names are one entry when their keys are equal. Empty where
  // names are told apart byte for byte, as on POSIX systems; on Windows
  // names that differ only in case, or that meet in one Windows spelling
  // (a refused name's, such as "con_.tact" for "con.tact"), are one.
  virtual std::string nameKey(std::string_view name) = 0;

  // Lists the folder; on any failure the list is left empty and the error
  // is "open <path>: ..." or "read <path>: ...".
  virtual Error listFolder(const std::string& path, NameList& names) = 0;

  // Opens the message at `path` for all its reading. Only a file or a
  // folder opens as a message (a folder fails at its first read); anything
  // else fails as "open <path>: ...". Follows only the user's own links.
  // On Windows the message is also held for its move (moveMessage): no
  // other program may rename or delete it until it is closed, and one that
  // holds it without sharing that right fails the open as Failure::inUse,
  // after a few tries within about a second.
  virtual std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) = 0;

  // Whether the running user may move the message `name`, an entry of the
  // working folder, out of it. In a working folder with the sticky bit only
  // the entry's owner (of a link, the link's own: the link is what moves),
  // the folder's owner and root may; one look at the entry, never followed
  // and never opened, so that another's file is not read, nor waited for
  // under its owner's lease. Elsewhere, and for an entry that cannot be
  // looked at (its own steps then tell why), true without a look.
  virtual bool mayMove(const std::string& name) = 0;

  // --- the run's hold on its folder ----------------------------------------

  // Locks the working folder against other runs, without waiting and
  // without leaving any entry in it: shared for a run that changes nothing
  // (dry runs may stand side by side), exclusive otherwise. `busy` only
  // when another process holds a lock that this one may not share; any
  // other failure is `unavailable`, and `why` receives what the system
  // said. Held until unlockFolder or the end of the process.
  virtual FolderLock lockFolder(bool shared, SystemFailure* why) = 0;
  virtual void unlockFolder() = 0;

  // Lets go of the folders held for the run; the next step opens them anew.
  // Called at the end of a run, and by a caller that changes the working
  // folder between steps.
  virtual void releaseFolders() = 0;

  // --- changes -------------------------------------------------------------

  // Makes one folder, requesting mode 0777 (0700 in a sticky working
  // folder, see Private in sticky folders above); never replaces an entry (a
  // taken name fails as Failure::exists), needs its parent, and fails as
  // "mkdir <path>: ...".
  virtual Error makeDir(const std::string& path) = 0;

  // Creates a new, empty file for a copy of `message` (which may be null
  // when the message is not open) that is to be named `path`: unnamed in
  // the folder of `path` until CopyFile::nameAs, where the file system
  // allows it (decided once for each file system); else under a temporary
  // name in that folder that says what it is, renamed once whole; else, as
  // the last resort, at `path` itself. Never opens or replaces an existing
  // entry, and never follows a symbolic link standing at `path`: a taken
  // name fails with Failure::exists, a name the file system refuses with
  // Failure::nameRefused, any other failure as "open <path>: ...". The copy is never more readable
  // than the message: its read and write bits, the owner's always, the group's only when the copy's
  // group is the message's, the umask applied; read and write for the owner alone when the message
  // is not open.
  virtual std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                              Error& error) = 0;

  // Moves `from` to `to` without ever replacing an entry that stands at `to`
  // (a taken name fails as Failure::exists), the entry at `from` moved as
  // itself, a link as the link. Where the file system has no such rename,
  // the file is linked under `to` and its name `from` removed only while it
  // is still the file that was linked; a file replaced at `from` meanwhile
  // is left under both names, and the move fails. Where links are refused
  // too, a fresh look at `to` and a plain rename are all there is: such a
  // move fails as Failure::unguarded, although it was made. Fails as
  // "rename <from> <to>: ...".
  virtual Error renameNoReplace(const std::string& from, const std::string& to) = 0;

  // Moves the open message `message` to `to` as renameNoReplace moves its
  // path. Where a message is held open for its move (Windows, see
  // openRead), the file that was read is moved through what was opened, and
  // for the user's own link the link; elsewhere the entry at its path is
  // moved by renameNoReplace.
  virtual Error moveMessage(const MessageFile& message, const std::string& to) {
    return renameNoReplace(message.path(), to);
  }

  // Finishes a move that was cut short between its link and its removal
  // (renameNoReplace above): when `from` and `to` are one and the same file
  // under two names (oneFile), removes the name `from`, only while it still
  // names that file. `finished` says whether it did; any other pair of
  // entries is left as it is, and a failed removal is "unlink <from>: ...".
  virtual Error finishMove(const std::string& from, const std::string& to, bool& finished) = 0;

  // Appends `bytes` to the file, creating it with mode 0660 when missing
  // (0600 in a sticky working folder, see Private in sticky folders above):
  // one write, and after a short one another for the rest. Only a file or
  // a character device (the null device) is written to, and only one whose
  // owner is trusted. Fails as "open <path>: ..." or, when a write fails or
  // makes no progress (a full disk, a quota, a file-size limit), as "write
  // <path>: ...".
  virtual Error appendOnce(const std::string& path, std::string_view bytes) = 0;
};

}  // namespace sys
