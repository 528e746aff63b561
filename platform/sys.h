// The one seam between postvane and the operating system: files, folders,
// standard error and the clock. Everything above this layer reads like the
// steps of a run; everything that can fail here says so in an Error.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Empty on success; otherwise the text that goes into the log, plus the
// errno value so that callers can tell one failure from another.
class Error {
 public:
  Error() = default;
  static Error text(std::string message, int code = 0);
  // "<op> <path>: <system message>", the form of every failed file operation.
  static Error fileOp(std::string_view op, std::string_view path, int code);

  bool failed() const { return message_.has_value(); }
  explicit operator bool() const { return failed(); }
  const std::string& message() const { return *message_; }
  int code() const { return code_; }

 private:
  std::optional<std::string> message_;
  int code_ = 0;
};

// The system's message for an errno value, in English. A path holding a zero
// byte is refused by this layer itself with its own message.
std::string systemMessage(int code);

enum class Presence { exists, notFound, unknown };

// Whether a file, folder or any other entry stands at `path`. Only ENOENT is
// not found; every other failure (ENOTDIR, EACCES, ...) is `unknown`.
// Symbolic links are not followed: a link is an entry like any other.
Presence query(const std::string& path);

// Makes one folder, requesting mode 0777.
Error makeDir(const std::string& path);

// Reads the whole file. On failure `bytes` holds what was read until then.
Error readWhole(const std::string& path, std::string& bytes);

// An open file descriptor, closed when the object goes away.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

File openRead(const std::string& path, Error& error);
// Creates a new file (mode 0666 requested); never opens or replaces an
// existing entry, and never follows a symbolic link standing at `path`.
File createNew(const std::string& path, Error& error);

// Streams `in` into `out` through one 32768-byte buffer until the end of
// `in`. Stops at the first failed read, or failed or short write.
Error copyStream(const File& in, const std::string& inPath, const File& out,
                 const std::string& outPath);

// Moves `from` to `to` without ever replacing an entry that stands at `to`.
Error renameNoReplace(const std::string& from, const std::string& to);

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

// Lists the folder; on any failure the list is left empty.
Error listFolder(const std::string& path, NameList& names);

// Appends `bytes` to the file in one write, creating it with mode 0660 when
// missing. Only the open can fail in a way the caller hears of; the write's
// outcome is not looked at.
Error appendOnce(const std::string& path, std::string_view bytes);

// One write to standard error; the outcome is not looked at.
void writeStderr(std::string_view bytes);
bool stderrIsTerminal();

// Puts /dev/null on standard input, output or error when one is closed, so
// that no file the run opens can land on those numbers; ignores SIGPIPE and
// SIGXFSZ so that failed writes come back as errors instead of signals.
void prepareProcess();

// --- clock and local time -------------------------------------------------

// One reading of the clock, converted to local time.
std::tm localNow();
std::string dateText(const std::tm& t);      // YYYY-MM-DD
std::string dateTimeText(const std::tm& t);  // YYYY-MM-DD hh:mm:ss

// The local zone's entries as names with their UTC offsets in seconds, and
// local time at an instant.
struct ZoneEntry {
  std::string name;
  long offset = 0;
};
const std::vector<ZoneEntry>& localZoneEntries();
struct LocalTime {
  std::tm fields{};
  std::string zoneName;
  long offset = 0;
};
LocalTime localTimeAt(std::int64_t unixSeconds);

}  // namespace sys
