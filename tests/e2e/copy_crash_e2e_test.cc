// A run killed at any moment leaves no file at a copy's name that is not a
// whole copy: a copy is written where no one sees it and named only once it
// is whole. A temporary file that a killed run may leave (where the file
// system has no unnamed files) has a name that says what it is, and every
// message in the backup folder has both its copies whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

constexpr int kKilled = 128 + SIGKILL;
constexpr std::string_view kTemporary = "postvane-unfinished-copy-";

// Every file below a sorting root is a whole copy of a message of `box`,
// in its recipient's folder as "-R" or its sender's as "-S", or a temporary
// file named as such; every message in a backup folder has both copies.
void expectOnlyWholeCopies(const e2e::Tree& tree, const e2e::Mailbox& box) {
  e2e::Mailbox moved;
  for (const auto& entry : tree) {
    const std::string &path = entry.first, &bytes = entry.second;
    if (path.rfind("~MovedEmails ", 0) == 0 && path.find('/') != std::string::npos) {
      for (const e2e::Message& m : box) {
        if (path.substr(path.find('/') + 1) == m.name) moved.push_back(m);
      }
    }
    if (path.rfind("AllMails ", 0) != 0 || bytes == "<dir>") continue;
    std::string file = path.substr(path.rfind('/') + 1);
    if (file.rfind(kTemporary, 0) == 0) continue;
    bool whole = std::any_of(box.begin(), box.end(), [&](const e2e::Message& m) {
      std::string folder = path.substr(0, path.rfind('/'));
      folder = folder.substr(folder.rfind('/') + 1);
      bool named = (folder == m.recipient && file.rfind(m.stamp + "-R", 0) == 0) ||
                   (folder == m.sender && file.rfind(m.stamp + "-S", 0) == 0);
      return named && bytes == m.bytes;
    });
    EXPECT_TRUE(whole) << path << " (" << bytes.size() << " bytes) is no whole copy";
  }
  e2e::expectBothSidesCopied(tree, moved);
}

// The run's first open of an unnamed file, and the strace words that make
// it fail as on a file system without them (from it on, the run uses
// temporary names there).
std::vector<std::string> withoutUnnamedFiles(const e2e::Mailbox& box) {
  e2e::Scratch traced;
  e2e::place(traced, box);
  for (const e2e::Call& call : e2e::traceCalls(traced)) {
    if (call.name == "openat" && e2e::holds(call.line, "O_TMPFILE")) {
      return {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(call.invocation)};
    }
  }
  ADD_FAILURE() << "no copy was made as an unnamed file";
  return {};
}

// strace kills postvane on entry to the call, before the call is made; the
// mailbox's first message spans two copy blocks, so some kills fall between
// the writes of one copy. With unnamed files, and with temporary names.
TEST(CopyCrash, NoRunKilledAtASystemCallLeavesAPartialCopy) {
  E2E_REQUIRE_STRACE();
  e2e::Mailbox box = e2e::smallMailbox();
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "temporary names");
    std::vector<std::string> words =
        unnamed ? std::vector<std::string>{} : withoutUnnamedFiles(box);
    if (HasFailure()) return;
    e2e::Scratch traced;
    e2e::place(traced, box);
    std::vector<e2e::Call> calls = e2e::traceCalls(traced, words);
    ASSERT_GT(calls.size(), 50u);
    for (const e2e::Call& call : calls) {
      // The injection that takes unnamed files away is an openat's.
      if (!unnamed && call.name == "openat") continue;
      SCOPED_TRACE("killed at invocation " + std::to_string(call.invocation) + ": " + call.line);
      e2e::Scratch dir;
      e2e::place(dir, box);
      e2e::RunOptions options = e2e::injecting(call, "signal=KILL");
      if (!unnamed) {
        options.prefix.insert(options.prefix.end(), words.begin(), words.end());
        // strace traces what it injects into: the kill's call and the open.
        for (std::string& word : options.prefix) {
          if (word == "trace=" + call.name) word += ",openat";
        }
      }
      EXPECT_EQ(dir.run(options).exitCode, kKilled);
      expectOnlyWholeCopies(dir.tree(), box);
      if (HasFailure()) return;  // one crash point shows a fault; hundreds would bury it
    }
  }
}

// A message of 32 MiB takes many writes to copy. Each run is killed once
// the log has grown past one of the lines that come right before a copy of
// it is written (its address folder's "Make Folder: "), or past its first
// "File Copied: ", so that the kill falls into the writes of a copy; none
// leaves a cut copy under a copy's name.
TEST(CopyCrash, RunKilledInTheMiddleOfALargeCopyLeavesNoPartialCopy) {
  E2E_REQUIRE_POSIX_BINARY("a signal (SIGKILL)");
  e2e::Mailbox box = {
      e2e::makeMessage("a.eml", "anna.berg", "bo.lind", 1421144000, 32u << 20),
      e2e::makeMessage("b.eml", "cleo", "dan", 1421144000, 300),
  };
  std::string log;
  {
    e2e::Scratch dir;
    e2e::place(dir, box);
    ASSERT_EQ(dir.run().exitCode, 0);
    log = dir.read("Postvane.log");
  }
  std::vector<std::size_t> points;
  for (const std::string line :
       {"Make Folder: bo.lind\r\n", "Make Folder: anna.berg\r\n", "File Copied: a.eml To: "}) {
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    points.push_back(log.find("\r\n", at) + 2);
  }
  for (std::size_t point : points) {
    SCOPED_TRACE("killed once the log had grown by " + std::to_string(point) + " bytes");
    e2e::Scratch dir;
    e2e::place(dir, box);
    e2e::RunOptions options;
    options.killOnceLogGrownBy = point;
    EXPECT_EQ(dir.run(options).exitCode, kKilled) << "the run ended before its kill";
    expectOnlyWholeCopies(dir.tree(), box);
    // The next run files what is left; a copy named before the kill gets a
    // numbered twin, which is whole too.
    EXPECT_EQ(dir.run().exitCode, 0);
    e2e::Tree tree = dir.tree();
    e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
    expectOnlyWholeCopies(tree, box);
    if (HasFailure()) return;
  }
}

}  // namespace
