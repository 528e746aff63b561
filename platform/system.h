// The one seam between postvane and the operating system: files, folders,
// the console and the clock. Everything above this layer reads like the
// steps of a run; everything that can fail here says so in an Error.
//
// The subsystems reach the system only through a `System` that the run
// carries, so a test can hand them a fake that fails any call, and the dry
// run a layer that reads the real folder but keeps every change in memory.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// What a failure means to the steps above the seam; the platform's own code
// and message travel beside it for the log.
enum class Failure {
  notFound,  // the path, or a folder on it, does not exist
  exists,    // the name is taken
  other,
  // Not a failure of the step: it was done, but without a promise that the
  // step makes elsewhere (a move that could not rule out replacing an entry).
  unguarded,
};

// What the platform said about one failed call.
struct SystemFailure {
  Failure kind = Failure::other;
  long code = 0;        // errno, or GetLastError() on Windows
  std::string message;  // the system's own text, e.g. "No such file or directory"
};

// Empty on success; otherwise the text that goes into the log and what the
// system said.
class Error {
 public:
  Error() = default;
  static Error text(std::string message);
  // "<op> <path>: <system message>", the form of every failed file operation.
  static Error fileOp(std::string_view op, std::string_view path, SystemFailure failure);

  bool failed() const { return message_.has_value(); }
  explicit operator bool() const { return failed(); }
  const std::string& message() const { return *message_; }
  Failure kind() const { return failure_.kind; }
  long code() const { return failure_.code; }
  const std::string& systemMessage() const { return failure_.message; }
  const SystemFailure& failure() const { return failure_; }

 private:
  std::optional<std::string> message_;
  SystemFailure failure_;
};

// The refusal of a path that holds a zero byte: the C library would cut it
// there and act on another file, so no platform passes it on.
bool holdsZeroByte(std::string_view path);
Error refusedPath(std::string_view op, std::string_view path);

enum class Presence { exists, notFound, unknown };

// The most symbolic links that openRead and appendOnce follow
// one after the other from one entry, as the Linux kernel's own limit for a
// path; the next one fails the open.
inline constexpr int kMaxLinks = 40;

// An open file of one System; which one it is only that System knows.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
};
using File = std::unique_ptr<OpenFile>;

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

// One entry of a local zone: its name, such as "CET", and its offset from
// UTC in seconds.
struct ZoneEntry {
  std::string name;
  long offset = 0;
};

// Local time at an instant: the clock and date there, and the entry of the
// zone in force then.
struct LocalTime {
  std::tm fields{};
  std::string zoneName;
  long offset = 0;
};

// Each method is also forwarded in ForwardingSystem (forwarding_system.h).
class System {
 public:
  virtual ~System() = default;

  // Whether a file, folder or any other entry stands at `path`. Only "not
  // found" is notFound; every other failure (not a folder, access refused,
  // ...) is `unknown`, and then `why`, when given, receives what the system
  // said. A symbolic link is an entry like any other.
  //
  // The working folder may be shared with others, so its entries are not
  // trusted: a path with folders in it (below the sorting root or the
  // backup folder) is never resolved through a symbolic link, in query,
  // makeDir, createNew and the target of renameNoReplace; a link among its
  // folders fails them as `unknown` or Failure::other. The entries that
  // openRead and appendOnce open are followed through a link only when the
  // link belongs to the running user (any other is refused as "permission
  // denied"), and those opens never block on a FIFO; a regular file that
  // another program holds (a lease) is waited for as a plain open waits.
  //
  // A folder of the run may be held open from its first use to the end of
  // the run, and every step below it made through what was opened; each
  // query of the folder itself compares what stands at its path with what
  // is held, so a folder removed or replaced meanwhile is found missing (or
  // new) as by a path, and never written into afterwards.
  //
  // Ownership: in a working folder where anyone may make entries but only
  // their owners may remove them (a sticky folder such as /tmp), an existing
  // folder below it, and the log, are used only when they belong to the
  // running user, to the administrator or to the working folder's owner.
  // Another user could otherwise remove what the run puts there. Steps
  // below such a folder fail (a query as `unknown`), and the log's open
  // fails; the folder itself is still found by its query.
  virtual Presence query(const std::string& path, SystemFailure* why = nullptr) = 0;

  // Whether the entry at `path` is itself a symbolic link, for telling the
  // user why a folder of the run is not used.
  virtual bool isLink(const std::string& path) = 0;

  // The name of the user that the folder at `path` belongs to when the run
  // does not use it for that reason (see query), for telling the user why;
  // std::nullopt otherwise.
  virtual std::optional<std::string> foreignOwner(const std::string& /*path*/) {
    return std::nullopt;
  }

  // Lets go of the folders held for the run; the next step opens them anew.
  // Called at the end of a run, and by a caller that changes the working
  // folder between steps.
  virtual void releaseFolders() {}

  // Where the entry at `path` leads when it is the running user's own
  // symbolic link, the one link that openRead and appendOnce would follow
  // there: its target, read beside the link. Nothing for any
  // other entry, or a target that no path of the run can name.
  virtual std::optional<std::string> ownLinkTarget(const std::string& path) = 0;

  // The key under which the file system tells the names of one folder
  // apart: two names are one entry when their keys are equal. Empty where
  // names are told apart byte for byte, as on POSIX systems; on Windows
  // names that differ only in case are one.
  virtual std::string nameKey(std::string_view name) = 0;

  // Makes one folder, requesting mode 0777.
  virtual Error makeDir(const std::string& path) = 0;

  // Opens a message once for all its reading: the search of its headers
  // and each of its copies. Only a file or a folder opens as a message.
  virtual File openRead(const std::string& path, Error& error) = 0;

  // Reads up to `size` bytes of the open message `file` (opened from
  // `path`) from `offset` on; `got` is 0 at its end. Fails as
  // "read <path>: ...".
  virtual Error readAt(const File& file, const std::string& path, std::uint64_t offset, char* into,
                       std::size_t size, std::size_t& got) = 0;

  // Creates a new file for a copy of `message` (which may not be open);
  // never opens or replaces an existing entry, and never follows a symbolic
  // link standing at `path`. A taken name fails with Failure::exists. The
  // copy is never more readable than the message: its read and write bits,
  // the owner's always, the group's only when the copy's group is the
  // message's, the umask applied; read and write for the owner alone when
  // the message is not open.
  virtual File createNew(const std::string& path, const File& message, Error& error) = 0;

  // Streams `in` from its start into `out` until the end of `in`, however
  // much of it was read before; stops at the first failed read, or failed
  // or short write. Does nothing unless both are open.
  virtual Error copyStream(const File& in, const std::string& inPath, const File& out,
                           const std::string& outPath) = 0;

  // Moves `from` to `to` without ever replacing an entry that stands at `to`.
  // Where the file system has no such rename, the file is linked under `to`
  // and its name `from` removed only while it is still the file that was
  // linked; a file replaced at `from` meanwhile is left under both names,
  // and the move fails. Where links are refused too, a fresh look at `to`
  // and a plain rename are all there is: such a move fails as
  // Failure::unguarded, although it was made.
  virtual Error renameNoReplace(const std::string& from, const std::string& to) = 0;

  // Finishes a move that was cut short between its link and its removal
  // (renameNoReplace above): when `from` and `to` are one and the same file
  // under two names, removes the name `from`. `finished` says whether it
  // did; any other pair of entries is left as it is.
  virtual Error finishMove(const std::string& /*from*/, const std::string& /*to*/, bool& finished) {
    finished = false;
    return {};
  }

  // Lists the folder; on any failure the list is left empty.
  virtual Error listFolder(const std::string& path, NameList& names) = 0;

  // Appends `bytes` to the file, creating it with mode 0660 when missing:
  // one write, and after a short one another for the rest. Fails as
  // "open <path>: ..." or, when a write fails or makes no progress (a full
  // disk, a quota, a file-size limit), as "write <path>: ...". Only a file
  // or a character device (the null device) is written to.
  virtual Error appendOnce(const std::string& path, std::string_view bytes) = 0;

  // One write to standard error or output; the outcome is not looked at.
  virtual void writeStderr(std::string_view bytes) = 0;
  virtual void writeStdout(std::string_view bytes) = 0;
  virtual bool stderrIsTerminal() = 0;
  virtual bool stdoutIsTerminal() = 0;

  // One reading of the clock, converted to local time.
  virtual std::tm localNow() = 0;

  // The local zone's entries (its standard entry, and its daylight-saving
  // one where it has one), the same list for the whole run.
  virtual const std::vector<ZoneEntry>& localZoneEntries() = 0;
  // Local time at `unixSeconds` (seconds since 1970-01-01 00:00 UTC).
  virtual LocalTime localTimeAt(std::int64_t unixSeconds) = 0;
  // Milliseconds from a clock that only goes forward, for pacing what the
  // console shows; cheap enough to read for every message.
  virtual std::int64_t monotonicMilliseconds() = 0;

  // Whether the user asked the run to stop (an interrupt or termination
  // signal, Ctrl+C): the run then finishes the message in hand and ends as
  // usual without starting another.
  virtual bool stopRequested() = 0;
};

// This platform's own system, for the whole process.
System& realSystem();

}  // namespace sys
