// What a failed call of the seam tells the steps above it, the same on
// every platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// What a failure means to the steps above the seam; the platform's own code
// and message travel beside it for the log.
enum class Failure {
  notFound,  // the path, or a folder on it, does not exist
  exists,    // the name is taken
  inUse,     // another program holds the entry and shares it with no one who
             // would move it (on Windows a sharing violation); it may be
             // free by the next run
  other,
  // Not a failure of the step: it was done, but without a promise that the
  // step makes elsewhere (a move that could not rule out replacing an entry).
  unguarded,
  // The file system refuses the name itself (too long, bytes it cannot
  // store, characters it does not allow): every later try fails alike.
  nameRefused,
  // The message at a name is no longer the file that was read.
  changed,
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

}  // namespace sys
