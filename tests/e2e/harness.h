// End-to-end harness: runs the real postvane binary in a fresh scratch
// folder and gives back, as bytes, what the run appended to the log, what it
// wrote to standard error, and the resulting tree.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

enum class Stderr {
  pipe,        // captured into RunResult::stderrBytes
  closed,      // descriptor 2 closed before exec
  brokenPipe,  // a pipe whose reading end is closed before the run
  inherit,     // the test's own standard error (for a pseudo-terminal test)
};

struct RunOptions {
  // The child's TZ; std::nullopt leaves TZ unset in the child.
  std::optional<std::string> tz = "UTC";
  // Run as this user and group (drops privileges in the child; needs root).
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  Stderr stderrMode = Stderr::pipe;
  // Words put before the binary, for example {"strace", "-f", "-qq", ...}.
  std::vector<std::string> prefix;
  // Extra environment entries "NAME=value" for the child.
  std::vector<std::string> env;
  // A file-size limit in bytes (RLIMIT_FSIZE) for the child.
  std::optional<unsigned long> fileSizeLimit;
  // Sends SIGKILL to the child this long after it was started, for crash
  // tests; a child that ended before then is left alone.
  std::optional<long> killAfterMicroseconds;
  int timeoutSeconds = 120;
};

struct RunResult {
  int exitCode = -1;            // exit status, or 128 + signal number
  std::string stderrBytes;      // with Stderr::pipe
  std::string logAppended;      // bytes added to Postvane.log by the run
  bool logOnlyAppended = true;  // false when the old content was changed
};

// Where every test finds the binary under test.
std::string binaryPath();
std::string sourceDir();

// A fresh folder, removed with its content when the object goes away.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  void makeDir(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Hands the whole scratch tree to a user, for runs as that user.
  void giveTo(uid_t uid, gid_t gid) const;

  // Every entry below the folder, by relative path: a file maps to its
  // bytes, a folder to "<dir>", a symbolic link to "-> " + its target.
  std::map<std::string, std::string> tree() const;

  RunResult run(const RunOptions& options = {}) const;

 private:
  std::string path_;
};

// Today's local date as YYYY-MM-DD in zone `tz`, read now.
std::string today(const std::optional<std::string>& tz = "UTC");

// Replaces the date and time after "Executing at " and "Finished at " with
// "<time>", after checking that each is a well-formed local time of today
// in `tz`; a malformed or foreign time is left in place, so a comparison
// with the expected text fails and shows it.
std::string maskBanners(const std::string& log, const std::optional<std::string>& tz = "UTC");

// The log of a run that handled the given message texts, framing them with
// the start banner, the totals and the end banner, banner times masked.
std::string framedLog(const std::string& body, int folders, int moved);

// The unprivileged user for permission tests; nullopt when the tests do not
// run as root and so cannot switch users.
struct User {
  uid_t uid;
  gid_t gid;
};
std::optional<User> unprivilegedUser();

}  // namespace e2e
