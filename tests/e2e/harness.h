// End-to-end harness: runs the real postvane program in a fresh scratch
// folder and gives back, as bytes, what the run appended to the log, what it
// wrote to standard output and standard error, and the resulting tree.
//
// The program is the built binary (or the copy of it that POSTVANE_BINARY
// names), or the command in POSTVANE_COMMAND (words split on spaces, for
// example "wine /abs/path/postvane.exe"): the harness itself is POSIX code
// either way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace e2e {

using Tree = support::Tree;

enum class Stderr {
  pipe,        // captured into RunResult::stderrBytes
  closed,      // descriptor 2 closed before exec
  brokenPipe,  // a pipe whose reading end is closed before the run
  terminal,    // a pseudo-terminal, output processing off, captured into stderrBytes
};

struct RunOptions {
  // Arguments after the program.
  std::vector<std::string> args;
  // The folder the program is started in, when it is not the scratch
  // folder itself: for runs that name the scratch folder as an argument.
  // The log read before and after the run is still the scratch folder's.
  std::optional<std::string> startIn;
  // The child's TZ; std::nullopt leaves TZ unset in the child.
  std::optional<std::string> tz = "UTC";
  // Run as this user and group (drops privileges in the child; needs root).
  // Such a run always executes a copy of the binary that the user can reach.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // The supplementary groups of such a run; none when empty.
  std::vector<gid_t> groups;
  Stderr stderrMode = Stderr::pipe;
  // Words put before the program, for example {"strace", "-f", "-qq", ...}.
  std::vector<std::string> prefix;
  // Extra environment entries "NAME=value" for the child.
  std::vector<std::string> env;
  // A file-size limit in bytes (RLIMIT_FSIZE) for the child.
  std::optional<unsigned long> fileSizeLimit;
  // Sends SIGKILL to the child once the log has grown by this many bytes
  // (looked at every 100 microseconds), for crash tests whose moments are
  // the same from one run to the next; a child that ended before then is
  // left alone.
  std::optional<std::size_t> killOnceLogGrownBy;
  // Signals sent to the child, one after the other, once its standard
  // error is full. With any given, standard error is a pipe that holds one
  // page and is not read until then, so that the run stands still at the
  // first console line that does not fit, however fast the machine is: a
  // test whose lines are all of one length that divides the page knows that
  // the run is at that line. Each later signal waits until the child has
  // handled the one before (catches it no more). Standard output is not
  // read meanwhile either.
  std::vector<int> signalsWhenStderrFull;
  // Called once standard error is full, as signalsWhenStderrFull describes,
  // and the run waits in its write of the next console line, before any of
  // the signals is sent: the run stands still at that line while the test
  // changes the folder, and goes on after the call.
  std::function<void()> whenStderrFull;
  // Called once the harness has read the log as it stood before the run
  // and before anything of the run is started: a test that sets a trap on
  // a file (a lease, say) sets it here, so that the harness's own read
  // cannot spring it and only the run's access does.
  std::function<void()> beforeStart;
  int timeoutSeconds = 120;
  // Set by restrictedRun(): rights are taken away for the run.
  bool rightsRefused = false;
};

struct RunResult {
  int exitCode = -1;            // exit status, or 128 + signal number
  std::string stdoutBytes;      // everything written to standard output
  std::string stderrBytes;      // with Stderr::pipe and Stderr::terminal
  std::string logAppended;      // bytes added to Postvane.log by the run
  bool logOnlyAppended = true;  // false when the old content was changed
};

// The words that start the program under test, without arguments.
std::vector<std::string> programCommand();
// Whether the program is the native binary that this build made, so that
// POSIX means (strace, another user, signals, RLIMIT_FSIZE, a
// pseudo-terminal) act on postvane itself rather than on a command prefix.
bool posixBinary();
// Why a test that needs `means` cannot run here, or "" when it can.
std::string whyNotPosix(const std::string& means);
std::string sourceDir();

// Skips the test, with its reason, unless the program is the native binary.
#define E2E_REQUIRE_POSIX_BINARY(means) \
  if (std::string why_ = ::e2e::whyNotPosix(means); !why_.empty()) GTEST_SKIP() << why_

// A scratch folder that the program under test can be run in.
class Scratch : public support::Scratch {
 public:
  using support::Scratch::Scratch;
  // A run of the folder is made after a dry run with the same options,
  // which must agree with it (dry_run_agreement.h).
  RunResult run(const RunOptions& options = {}) const;
  // The run alone.
  RunResult runOnce(const RunOptions& options = {}) const;
};

// Today's local date as YYYY-MM-DD in zone `tz`, read now.
std::string today(const std::optional<std::string>& tz = "UTC");

// Replaces the date and time after "Executing at " and "Finished at " with
// "<time>", after checking that each is a well-formed local time of today
// in `tz`; a malformed or foreign time is left in place, so a comparison
// with the expected text fails and shows it.
std::string maskBanners(const std::string& log, const std::optional<std::string>& tz = "UTC");

// Why a strace run of postvane cannot be made here, or "" when it can:
// strace must be installed and may trace (a container can forbid ptrace),
// and such a run starts under setarch -R, which a container can refuse too.
std::string whyNoStrace();

// Skips the test, with its reason, where a strace run of postvane is not
// possible.
#define E2E_REQUIRE_STRACE()          \
  E2E_REQUIRE_POSIX_BINARY("strace"); \
  if (std::string why_ = ::e2e::whyNoStrace(); !why_.empty()) GTEST_SKIP() << why_

// A run under strace with `words` after "strace": the leak checker of a
// sanitized build cannot work under a tracer, so it is turned off.
RunOptions underStrace(const std::vector<std::string>& words);

// The calls that strace tampered with (an injected error or delay), counted
// in a trace it wrote with -o: a test that injects asserts that its
// injection hit, so that it cannot pass without testing anything.
int tamperedCalls(const std::string& trace);

// Permission tests take a right away with chmod and need a run that the
// missing right binds. Root passes every permission check, so as root the
// run is made as an unprivileged user who owns the scratch tree, with a copy
// of the binary that the user can execute; as an ordinary user the run is
// the test's own, and chmod binds it directly.
//
// Why no such run can be made here, or "" when it can: as root, checks now
// that some unprivileged user can execute the binary's copy and reach the
// scratch area.
std::string whyNoRestrictedRun();
// The options for such a run in `dir`; as root, first hands the whole tree
// of `dir` to the unprivileged user. Call it once the tree is prepared.
RunOptions restrictedRun(const Scratch& dir);

// Whether the user `uid`, of group `gid` and the supplementary `groups`,
// can execute the copy of the binary that runs as another user start and
// search `folder`: for tests that make their own users.
bool canRunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& folder);

// Calls `step` in a child process that has become the user `uid` of group
// `gid` and the supplementary `groups`, with the umask `mask`; gives what
// `step` returned, or -1 when the child could not become that user.
int asUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, mode_t mask,
           const std::function<int()>& step);

// Skips the test, with its reason, where no restricted run can be made.
#define E2E_REQUIRE_RESTRICTED_RUN() \
  if (std::string why_ = ::e2e::whyNoRestrictedRun(); !why_.empty()) GTEST_SKIP() << why_

}  // namespace e2e
