// What a long run adds for its user: a progress line on a terminal, and a
// clean stop on SIGINT or SIGTERM, sent for real to the running program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

// Every message has a recipient and a sender of its own, each 24 bytes
// long, so that each message writes two folder lines of 32 bytes each: a
// page of standard error holds the lines of exactly page / 64 messages.
constexpr std::size_t kLineBytes = 32;

e2e::Mailbox distinctMailbox() {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t count = 3 * page / (2 * kLineBytes);
  e2e::Mailbox box;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(100000 + i).substr(1);  // five digits
    box.push_back(e2e::makeMessage("m" + n + ".eml", "se-" + n + "@box.example.org",
                                   "rc-" + n + "@box.example.org",
                                   1420070400 + 61 * static_cast<long>(i), 600));
  }
  return box;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The copies that the log names ("File Copied: <name> To: <path>").
std::set<std::string> copiesNamed(const std::string& log) {
  std::set<std::string> paths;
  const std::string to = " To: ";
  for (std::size_t at = log.find("File Copied: "); at != std::string::npos;
       at = log.find("File Copied: ", at + 1)) {
    std::size_t from = log.find(to, at) + to.size();
    paths.insert(log.substr(from, log.find("\r\n", from) - from));
  }
  return paths;
}

std::set<std::string> copiesOnDisk(const e2e::Tree& tree) {
  std::set<std::string> paths;
  for (const auto& [path, bytes] : tree) {
    if (path.rfind("AllMails ", 0) == 0 && path.ends_with(".eml")) paths.insert(path);
  }
  return paths;
}

// The signal came once the folder lines of page / 64 messages were
// written: before the next message began, or while its first folder line
// waited. Either way the message in hand is finished, no other is begun,
// and the log and standard error end as after any run.
void expectStoppedWhole(const e2e::RunResult& stopped, const e2e::Scratch& dir,
                        const e2e::Mailbox& box) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::string log = stopped.logAppended;
  const std::size_t moved = occurrences(log, "File Moved: ");
  EXPECT_GE(moved, page / (2 * kLineBytes));
  EXPECT_LE(moved, page / (2 * kLineBytes) + 1);
  EXPECT_EQ(occurrences(log, "Get File: "), moved);
  EXPECT_TRUE(e2e::maskBanners(log).ends_with("\r\nAll Emails Moved: " + std::to_string(moved) +
                                              "\r\n\r\nFinished at <time>\r\n\r\n\r\n"))
      << log.substr(log.size() - 200);
  e2e::Tree tree = dir.tree();
  EXPECT_EQ(copiesOnDisk(tree), copiesNamed(log));
  EXPECT_EQ(copiesOnDisk(tree).size(), 2 * moved);
  e2e::expectNoMessageLost(tree, box, e2e::Where::backupOrInPlace);
  // The folder line that waited when the signal came was written whole
  // (SA_RESTART), like every other.
  EXPECT_EQ(occurrences(stopped.stderrBytes, "Email: "), 2 * moved);
  EXPECT_TRUE(stopped.stderrBytes.ends_with(
      "\nFinished: " + std::to_string(moved) + " Email Moved!\npostvane: stopped on request; " +
      std::to_string(box.size() - moved) +
      " message(s) not handled yet stay in this folder for a later run\n"))
      << stopped.stderrBytes.substr(stopped.stderrBytes.size() - 200);
}

// The next run files the rest, and no message is copied twice.
void expectCompletedAfter(const e2e::Scratch& dir, const e2e::Mailbox& box) {
  EXPECT_EQ(dir.run().exitCode, 0);
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
  e2e::expectBothSidesCopied(tree, box);
  EXPECT_EQ(copiesOnDisk(tree).size(), 2 * box.size());
}

TEST(Stop, ASignalPartWayFinishesTheMessageInHandAndEndsByTheSignal) {
  E2E_REQUIRE_POSIX_BINARY("signals");
  const e2e::Mailbox box = distinctMailbox();
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    e2e::Scratch dir;
    e2e::place(dir, box);
    e2e::RunOptions options;
    options.signalsWhenStderrFull = {signal};
    options.timeoutSeconds = 60;
    e2e::RunResult stopped = dir.run(options);
    EXPECT_EQ(stopped.exitCode, 128 + signal);
    EXPECT_TRUE(stopped.logOnlyAppended);
    expectStoppedWhole(stopped, dir, box);
    expectCompletedAfter(dir, box);
    if (HasFailure()) return;
  }
}

// The second signal comes while the wind-down waits for standard error:
// the process ends by it at once. Only the write that was waiting may still
// complete (its pipe gains room when the harness reads); nothing after it
// is done: no totals, no end banner.
TEST(Stop, ASecondSignalEndsTheProcessAtOnce) {
  E2E_REQUIRE_POSIX_BINARY("signals");
  const e2e::Mailbox box = distinctMailbox();
  e2e::Scratch dir;
  e2e::place(dir, box);
  e2e::RunOptions options;
  options.signalsWhenStderrFull = {SIGINT, SIGTERM};
  options.timeoutSeconds = 60;
  e2e::RunResult ended = dir.run(options);
  EXPECT_EQ(ended.exitCode, 128 + SIGTERM);
  EXPECT_EQ(ended.logAppended.find("All Emails Moved: "), std::string::npos);
  EXPECT_EQ(ended.stderrBytes.find("stopped on request"), std::string::npos);
  e2e::expectNoMessageLost(dir.tree(), box, e2e::Where::backupOrInPlace);
  EXPECT_EQ(dir.run().exitCode, 0);
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
  e2e::expectBothSidesCopied(tree, box);
}

// Standard error without the progress line: its drawings, the redrawing
// after another line, and its clearings.
std::string withoutProgress(const std::string& text) {
  static const std::regex progress(R"(\r +\r|\r?postvane: [0-9,]+ of [0-9,]+ messages)");
  return std::regex_replace(text, progress, "");
}

// The first move of the run takes 1.2 s (strace holds it back), so the run
// lasts long enough for its progress line, whatever the machine's speed.
TEST(Progress, OnATerminalOnlyAndGoneBeforeTheSummary) {
  E2E_REQUIRE_STRACE();
  const std::string moves = "renameat2,linkat";
  e2e::RunOptions options =
      e2e::underStrace({"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + moves, "-e",
                        "inject=" + moves + ":delay_exit=1200000:when=1"});
  const std::string plain = e2e::consoleText({"bo.lind", "anna.berg", "dora", "cleo"}, 3);
  std::string pipeLog;
  for (e2e::Stderr mode : {e2e::Stderr::pipe, e2e::Stderr::terminal}) {
    SCOPED_TRACE(mode == e2e::Stderr::terminal ? "on a terminal" : "to a pipe");
    e2e::Scratch dir;
    dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
    dir.write("b.eml", e2e::mail("cleo", "dora"));
    dir.write("c.eml", e2e::mail("anna.berg", "bo.lind"));
    options.stderrMode = mode;
    e2e::RunResult result = dir.run(options);
    EXPECT_EQ(result.exitCode, 0);
    if (mode == e2e::Stderr::pipe) {
      EXPECT_EQ(result.stderrBytes, plain);
      pipeLog = e2e::maskBanners(result.logAppended);
      continue;
    }
    const std::string line = "postvane: 1 of 3 messages";
    // Built by appends: GCC 12 warns falsely (-Wrestrict) on a one-character
    // literal put before a string at -O2 (GCC bug 105329).
    std::string clearing(1, '\r');
    clearing.append(line.size(), ' ').push_back('\r');
    EXPECT_TRUE(result.stderrBytes.starts_with("Email: bo.lind\nEmail: anna.berg\n\r" + line +
                                               clearing + "Email: dora\n" + line + clearing +
                                               "Email: cleo\n" + line))
        << result.stderrBytes;
    EXPECT_TRUE(result.stderrBytes.ends_with(clearing + "\nFinished: 3 Email Moved!\n"))
        << result.stderrBytes;
    EXPECT_EQ(withoutProgress(result.stderrBytes), plain);
    EXPECT_EQ(e2e::maskBanners(result.logAppended), pipeLog);
  }
}

}  // namespace
