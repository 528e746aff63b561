// One run per folder: a run holds its working folder locked from before its
// start banner to its end, so that a second run started there meanwhile
// changes nothing and says why; dry runs share the folder with each other,
// never with a real run; a lock that cannot be taken at all is told and the
// run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/other_program.h"

namespace {

using e2e::ExpectedRun;
using e2e::mail;

const std::string kBusy = "postvane: another postvane is filing this folder; nothing was changed\n";
constexpr int kTempFail = 75;

// The lock that another postvane would hold on `dir`: shared as a dry
// run's, or exclusive as a real run's. postvane.exe locks a folder in its
// own way (named objects), which the Windows helper holds as it would.
class HeldLock {
 public:
  HeldLock(const e2e::Scratch& dir, int mode) {
    if (e2e::runsWindowsProgram()) {
      holder_.emplace(e2e::holderCommand() + (mode == LOCK_SH ? " --dry-run-lock" : " --run-lock"),
                      dir.path(), ".");
      if (!holder_->held()) ADD_FAILURE() << "the Windows helper cannot lock " << dir.path();
      return;
    }
    fd_ = ::open(dir.path().c_str(), O_RDONLY);
    if (fd_ < 0 || ::flock(fd_, mode | LOCK_NB) != 0) {
      ADD_FAILURE() << "the test cannot lock " << dir.path() << ": " << std::strerror(errno);
    }
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
  std::optional<e2e::Holder> holder_;
};

// A folder with messages and an older log, and what stands in it.
struct Mailbox {
  Mailbox() {
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    dir.write("b.eml", mail("cleo", "dag", e2e::kFeb2));
    dir.write("Postvane.log", "an older run's log\r\n");
    before = dir.tree();
  }
  e2e::Scratch dir;
  e2e::Tree before;
};

e2e::RunOptions dryRun() {
  e2e::RunOptions options;
  options.args = {"--dry-run"};
  return options;
}

void expectRefused(const Mailbox& box, const e2e::RunResult& r) {
  EXPECT_EQ(r.exitCode, kTempFail);
  EXPECT_EQ(r.stderrBytes, kBusy);
  EXPECT_EQ(r.stdoutBytes, "");
  EXPECT_TRUE(e2e::sameTree(box.dir.tree(), box.before)) << "the tree, log included";
}

// Whether another postvane holds the folder as a real run or as a dry run,
// a real run touches nothing: no log text, no folder, no move.
TEST(OneRun, ARunBesideAHeldLockTouchesNothing) {
  for (int mode : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(mode == LOCK_EX ? "held as by a real run" : "held as by a dry run");
    Mailbox box;
    HeldLock held(box.dir, mode);
    expectRefused(box, box.dir.runOnce());
  }
}

// A dry run beside a real run is refused as a real run is; beside another
// dry run it shows what it always shows.
TEST(OneRun, ADryRunStandsBesideDryRunsOnly) {
  {
    SCOPED_TRACE("beside a real run");
    Mailbox box;
    HeldLock held(box.dir, LOCK_EX);
    expectRefused(box, box.dir.runOnce(dryRun()));
  }
  {
    SCOPED_TRACE("beside a dry run");
    Mailbox box;
    ExpectedRun expected;
    expected.startFrom(box.dir)
        .message("a.eml", "anna.berg", "bo.lind")
        .message("b.eml", "cleo", "dag", e2e::kFeb2);
    HeldLock held(box.dir, LOCK_SH);
    e2e::RunResult r = box.dir.runOnce(dryRun());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.stdoutBytes), expected.logText()));
    EXPECT_TRUE(e2e::sameText(r.stderrBytes, expected.console() + e2e::kDryRunLine));
    EXPECT_TRUE(e2e::sameTree(box.dir.tree(), box.before));
  }
}

// The run lets go of the folder when it ends: the next run files what came
// meanwhile, and nothing of the lock stands in the folder.
TEST(OneRun, TheLockLeavesNothingBehind) {
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.check(dir, dir.run());
  dir.write("b.eml", mail("cleo", "dag", e2e::kFeb2));
  expected.nextRun(dir).message("b.eml", "cleo", "dag", e2e::kFeb2);
  expected.check(dir, dir.run());
}

constexpr int kMessages = 3000;

std::string messageName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "m%05d.eml", k);
  return name;
}

// A date of its own for the `k`-th message, a second after the one before,
// so that no two copies in a folder share a name.
e2e::Date dateOf(int k) {
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", k / 3600, k / 60 % 60, k % 60);
  std::string part = std::string("13 Jan 2015 ") + clock + " +0100";
  std::string stamp = std::string("2015-01-13-") + clock;
  std::erase(stamp, ':');
  return {"Tue, " + part, part, stamp};
}

// Two runs started at the same moment on 3,000 messages: one files them
// all and the other, finding the folder held, changes nothing; or, should
// the first be done before the second begins, the second finds nothing
// left. Either way each message has exactly its two copies, and the log
// holds whole runs one after the other, no line of one inside the other.
TEST(OneRun, TwoRunsStartedTogetherFileEachMessageOnce) {
  e2e::Scratch dir;
  const char* people[] = {"anna.berg", "bo.lind", "cleo", "dag", "erik", "frida"};
  ExpectedRun expected;
  for (int k = 0; k < kMessages; ++k) {
    dir.write(messageName(k), mail(people[k % 6], people[(k + 1) % 6], dateOf(k)));
  }
  expected.startFrom(dir);
  for (int k = 0; k < kMessages; ++k) {
    expected.message(messageName(k), people[k % 6], people[(k + 1) % 6], dateOf(k));
  }
  std::string firstLog = expected.logText(), firstConsole = expected.console();
  e2e::RunResult first, second;
  std::thread beside([&] { second = dir.runOnce(); });
  first = dir.runOnce();
  beside.join();
  ASSERT_FALSE(first.exitCode == kTempFail && second.exitCode == kTempFail) << "both refused";
  // The run that filed the folder, and the one refused beside it or run
  // after it.
  bool firstFiled = first.exitCode == 0 && first.stderrBytes == firstConsole;
  const e2e::RunResult& filer = firstFiled ? first : second;
  const e2e::RunResult& other = firstFiled ? second : first;
  EXPECT_EQ(filer.exitCode, 0);
  EXPECT_TRUE(e2e::sameText(filer.stderrBytes, firstConsole));
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files())) << "the tree";
  std::string log = e2e::maskBanners(dir.read("Postvane.log"));
  if (other.exitCode == kTempFail) {
    EXPECT_EQ(other.stderrBytes, kBusy);
    EXPECT_EQ(other.stdoutBytes, "");
    EXPECT_TRUE(e2e::sameText(log, firstLog)) << "the log";
  } else {
    ExpectedRun after;
    after.startFrom(dir);
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_TRUE(e2e::sameText(other.stderrBytes, after.console()));
    EXPECT_TRUE(e2e::sameText(log, firstLog + after.logText())) << "the log";
  }
}

// Where the file system offers no lock (some network file systems), the run
// says so once and files the folder unlocked.
TEST(OneRun, ALockThatCannotBeTakenIsToldAndTheRunGoesOn) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir, traceDir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  e2e::RunOptions options = e2e::underStrace({"-f", "-qq", "-o", traceDir.at("trace"), "-e",
                                              "trace=flock", "-e", "inject=flock:error=ENOLCK"});
  e2e::RunResult r = dir.run(options);
  ASSERT_GT(e2e::tamperedCalls(traceDir.read("trace")), 0) << "no lock was asked for";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended), expected.logText()));
  EXPECT_TRUE(e2e::sameText(
      r.stderrBytes,
      "postvane: cannot lock this folder: No locks available; going on without the lock\n" +
          expected.console()));
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files()));
}

}  // namespace
