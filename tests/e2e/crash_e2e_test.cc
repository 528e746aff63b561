// A run killed at any moment, followed by a run to completion on the same
// day, has lost no message, filed each one on both sides, touched nothing
// beside its working directory and only appended to the log.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

constexpr int kKilled = 128 + SIGKILL;
constexpr const char* kEarlierLog = "\r\n===\r\nExecuting at an earlier run\r\n";

// A working directory with the mailbox and a log of an earlier run, which
// every later run must leave as it is.
std::unique_ptr<e2e::Scratch> mailboxDir(const e2e::Neighbourhood& around,
                                         const e2e::Mailbox& box) {
  std::unique_ptr<e2e::Scratch> dir = around.workDir();
  e2e::place(*dir, box);
  dir->write("Postvane.log", kEarlierLog);
  return dir;
}

void expectCompletedAfter(const e2e::RunResult& killed, const e2e::Scratch& dir,
                          const e2e::Mailbox& box) {
  e2e::RunResult completed = dir.run();
  EXPECT_EQ(completed.exitCode, 0);
  EXPECT_TRUE(killed.logOnlyAppended);
  EXPECT_TRUE(completed.logOnlyAppended);
  EXPECT_EQ(dir.read("Postvane.log").rfind(kEarlierLog, 0), 0u);
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
  e2e::expectBothSidesCopied(tree, box);
}

// strace kills postvane on entry to the call, before the call is made.
TEST(CrashSurvival, KilledAtEverySystemCallOfASmallRun) {
  E2E_REQUIRE_STRACE();
  e2e::Neighbourhood around;
  e2e::Mailbox box = e2e::smallMailbox();
  std::vector<e2e::Call> calls = e2e::traceCalls(*mailboxDir(around, box));
  std::cout << "system calls of the run from main on:\n" << e2e::callCounts(calls);
  ASSERT_GT(calls.size(), 50u);

  for (const e2e::Call& call : calls) {
    SCOPED_TRACE("killed at invocation " + std::to_string(call.invocation) + ": " + call.line);
    {
      std::unique_ptr<e2e::Scratch> dir = mailboxDir(around, box);
      e2e::RunResult killed = dir->run(e2e::injecting(call, "signal=KILL"));
      EXPECT_EQ(killed.exitCode, kKilled);
      expectCompletedAfter(killed, *dir, box);
    }
    around.expectUntouched();  // once the working directory is gone, so only neighbours are read
    if (HasFailure()) return;  // one crash point shows a fault; hundreds would bury it
  }
}

unsigned long seedOfThisRun() {
  if (const char* given = std::getenv("POSTVANE_CRASH_SEED"))
    return std::strtoul(given, nullptr, 10);
  return std::random_device{}();
}

// Where a whole run's log has told of all but the last tenth of the
// messages: a kill before it finds the run with that much work left.
std::size_t lastTenthOfTheLog(const std::string& log, std::size_t messages) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < messages - messages / 10; ++seen) {
    at = log.find("Get File: ", at + 1);
    if (at == std::string::npos) return 0;
  }
  return at;
}

// The kills land at points of the log drawn from the seed before the first
// kill (so that the seed alone gives the same schedule), each on a fresh
// mailbox: once the log has grown by that many bytes, the run is killed
// wherever it is in the message at hand. A whole run's log is the same
// from run to run, so the points are too; the number of kills bounds the
// test's time at about twice as many whole runs.
TEST(CrashSurvival, KilledAtRandomPointsOfALargeRun) {
  E2E_REQUIRE_POSIX_BINARY("a signal (SIGKILL)");
  constexpr int kKills = 20;
  constexpr std::size_t kMessages = 2000;
  const unsigned long seed = seedOfThisRun();
  RecordProperty("seed", std::to_string(seed));
  e2e::Neighbourhood around;
  e2e::Mailbox box = e2e::generatedMailbox(kMessages);

  std::size_t points = 0;
  {
    std::unique_ptr<e2e::Scratch> dir = mailboxDir(around, box);
    e2e::RunResult whole = dir->run();
    ASSERT_EQ(whole.exitCode, 0);
    points = lastTenthOfTheLog(whole.logAppended, kMessages);
    ASSERT_GT(points, 0u) << "a whole run's log tells of fewer messages than the mailbox holds";
  }
  std::mt19937_64 random(seed);
  std::vector<std::size_t> schedule;
  for (int k = 0; k < kKills; ++k) {
    schedule.push_back(std::uniform_int_distribution<std::size_t>(0, points)(random));
  }
  std::cout << "random kills seeded with " << seed << " (POSTVANE_CRASH_SEED=" << seed
            << " repeats them), once the log has grown by these of its first " << points
            << " bytes:";
  for (std::size_t point : schedule) std::cout << " " << point;
  std::cout << "\n";

  for (std::size_t point : schedule) {
    e2e::RunOptions options;
    options.killOnceLogGrownBy = point;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed once the log had grown by " +
                 std::to_string(point) + " bytes");
    {
      std::unique_ptr<e2e::Scratch> dir = mailboxDir(around, box);
      e2e::RunResult killed = dir->run(options);
      EXPECT_EQ(killed.exitCode, kKilled) << "the run ended before its kill";
      expectCompletedAfter(killed, *dir, box);
    }
    around.expectUntouched();
    if (HasFailure()) return;
  }
}

}  // namespace
