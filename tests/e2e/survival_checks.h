// What the crash, fault and hostile-input tests share: mailboxes whose every
// message is known byte for byte, the checks of what a run may never do to
// them, and the system calls of a run as strace lists them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace e2e {

struct Message {
  std::string name;       // file name in the working directory
  std::string bytes;      // the whole file
  std::string stamp;      // the date stamp that names its copies
  std::string recipient;  // folder of its first recipient, as cleaned
  std::string sender;     // folder of its sender, as cleaned
};
using Mailbox = std::vector<Message>;

// A message with a "Date: " line for `when` (seconds since 1970, written in
// UTC, so the stamp is the same in TZ=UTC) and a body of `bodySize` bytes
// that begins with `name`, so no two messages of a mailbox are alike.
Message makeMessage(const std::string& name, const std::string& sender,
                    const std::string& recipient, long when, std::size_t bodySize);

// Two messages from one sender to one recipient with one stamp, so the
// second's copies are numbered; the first is larger than one copy block, so
// its copies take more than one read and write.
Mailbox smallMailbox();

// `count` messages among 16 addresses; pairs share sender, recipient and
// stamp, and every 100th message spans several copy blocks.
Mailbox generatedMailbox(std::size_t count);

void place(const Scratch& dir, const Mailbox& box);

enum class Where { backupOrInPlace, backup };

// Every message exists exactly once and byte for byte, in a backup folder
// (any day's, so a run across midnight does not fail) or, when `where`
// allows it, still in the working directory.
void expectNoMessageLost(const Tree& tree, const Mailbox& box,
                         Where where = Where::backupOrInPlace);

// The path of the first copy of `m` for `side` ("-R" under its recipient's
// folder, "-S" under its sender's) in the sorting root `root`.
std::string copyPath(const std::string& root, const Message& m, const std::string& side);

// For every message, its recipient's folder holds a byte-identical copy
// named after its stamp with "-R", and its sender's folder one with "-S".
void expectBothSidesCopied(const Tree& tree, const Mailbox& box);

// A folder in which every working directory of a test is made, beside a
// sentinel folder and files of its own: a run that writes, changes or
// removes anything outside its working directory shows in the sentinels.
class Neighbourhood {
 public:
  Neighbourhood();
  std::unique_ptr<Scratch> workDir() const;
  // The entries outside the working directories, as they were at the start.
  void expectUntouched() const;

 private:
  Tree outside() const;

  Scratch outer_;
  Tree before_;
};

// One system call of a run, as `strace -f -y` printed it.
struct Call {
  std::string name;  // for example "openat"
  int invocation;    // 1 for the process's first call of this name: strace's when=
  std::string line;  // the whole line, descriptors shown with their paths
};

// The calls postvane makes from the start of its main function on, run in
// `dir` (which the run changes). Before main only the loader and the
// libraries work, and nothing of the user's is touched. `words` go to
// strace besides, for example an injection that the traced run meets.
std::vector<Call> traceCalls(const Scratch& dir, const std::vector<std::string>& words = {});

// How many times each system call is made, for the test's output.
std::string callCounts(const std::vector<Call>& calls);

// The run options that make strace tamper with `call`, at its invocation:
// `action` is for example "signal=KILL" or "error=ENOSPC". The trace, with
// the tampered call marked, goes to `trace`.
RunOptions injecting(const Call& call, const std::string& action,
                     const std::string& trace = "/dev/null");

// A plain substring test.
bool holds(const std::string& text, const std::string& part);

// The quoted arguments of a trace line, and the path of the descriptor that
// is its first argument ("" when it has none).
std::vector<std::string> quotedArguments(const std::string& line);
std::string descriptorPath(const std::string& line);

// Whether some process holds a descriptor on `path` (on a link: the link)
// opened with all of `flags` (O_PATH, say), for a test that acts while the
// run holds a file in a certain way.
bool someProcessHolds(const std::string& path, long flags = 0);

}  // namespace e2e
