// A run killed at any moment, followed by a run to completion on the same
// day, has lost no message, filed each one on both sides, touched nothing
// beside its working directory and only appended to the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <random>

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

// The moments are drawn over the length of a whole run, measured first; a
// run that ends before its kill shows the machine to be faster than that
// measure, which then shrinks. Each kill lands on a fresh mailbox.
TEST(CrashSurvival, KilledAtRandomMomentsOfALargeRun) {
  E2E_REQUIRE_POSIX_BINARY("a signal (SIGKILL)");
  constexpr int kKills = 20, kMaxRounds = 80;
  const unsigned long seed = seedOfThisRun();
  std::cout << "random kills seeded with " << seed << " (set POSTVANE_CRASH_SEED to repeat)\n";
  RecordProperty("seed", std::to_string(seed));
  e2e::Neighbourhood around;
  e2e::Mailbox box = e2e::generatedMailbox(2000);

  long wholeRun = 0;
  {
    std::unique_ptr<e2e::Scratch> dir = mailboxDir(around, box);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(dir->run().exitCode, 0);
    wholeRun = std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count();
  }
  std::cout << "a whole run takes " << wholeRun << " microseconds\n";

  std::mt19937_64 random(seed);
  int kills = 0, rounds = 0;
  for (; rounds < kMaxRounds && kills < kKills; ++rounds) {
    e2e::RunOptions options;
    options.killAfterMicroseconds = std::uniform_int_distribution<long>(0, wholeRun)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " +
                 std::to_string(*options.killAfterMicroseconds) + " microseconds");
    {
      std::unique_ptr<e2e::Scratch> dir = mailboxDir(around, box);
      e2e::RunResult killed = dir->run(options);
      if (killed.exitCode == kKilled) {
        ++kills;
      } else {
        EXPECT_EQ(killed.exitCode, 0);
        wholeRun = std::max(*options.killAfterMicroseconds, 1000L);
      }
      expectCompletedAfter(killed, *dir, box);
    }
    around.expectUntouched();
    if (HasFailure()) return;
  }
  std::cout << kills << " kills in " << rounds << " rounds\n";
  EXPECT_GE(kills, kKills);
}

}  // namespace
