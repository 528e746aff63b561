// What a run does where the file system refuses it: missing rights on the
// working folder, the sorting root, the backup folder or a message, and a
// log that cannot be opened. Every test here that takes a right away runs
// bound by that right (see restrictedRun), as root and as an ordinary user
// alike.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::kJan13;
using e2e::mail;

const std::string kMissing = ": No such file or directory";

// The start of a road: "Get File: " and the reading.
void reads(e2e::ExpectedRun& expected, const std::string& name) {
  expected.log(e2e::getFileLine(name) + e2e::readingLines("anna.berg", "bo.lind", kJan13));
}

// The start of a road whose copies fail to be created, their folders
// missing.
void copiesFail(e2e::ExpectedRun& expected, const std::string& name) {
  reads(expected, name);
  for (const auto& [address, side] : {std::pair{"bo.lind", "-R"}, std::pair{"anna.berg", "-S"}}) {
    std::string copy = kJan13.stamp + side;
    expected.copy(name, address, copy, "open " + expected.in(address, copy + ".eml") + kMissing);
  }
}

class Rights : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_RESTRICTED_RUN(); }
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
};

// Nothing can be made in the working folder: every folder line is still
// written and counted, each creation fails, and the message stays.
TEST_F(Rights, UnwritableWorkingDirectory) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("Postvane.log", "");
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  expected.startFrom(dir).foldersCannotBeMade();
  copiesFail(expected, "a.eml");
  expected.move("a.eml", "rename a.eml " + expected.backedUp("a.eml") + kMissing);
  expected.check(dir, dir.run(as));
}

// A message that cannot be opened has no headers to read: "NotFound" three
// times, no copy is made and it is not moved, so it is told as left behind;
// the next message is not hurt, and once readable the message is filed by
// the next run.
TEST_F(Rights, UnreadableMessageStaysForTheNextRun) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan"));
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at("a.eml").c_str(), 0), 0);
  expected.startFrom(dir).unopened("a.eml", "open a.eml: Permission denied");
  expected.message("b.eml", "cleo", "dan");
  expected.check(dir, dir.run(as));

  ASSERT_EQ(::chmod(dir.at("a.eml").c_str(), 0644), 0);
  expected.nextRun(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.check(dir, dir.run(as));
}

// The sorting root stands but may not be written: the address folders
// are announced, logged and counted, and their copies fail.
TEST_F(Rights, AddressFolderCannotBeMade) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.makeDir(expected.root());
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at(expected.root()).c_str(), 0555), 0);
  expected.startFrom(dir).foldersCannotBeMade(expected.root(), "Permission denied");
  copiesFail(expected, "a.eml");
  expected.move("a.eml");
  expected.check(dir, dir.run(as));
}

// The backup folder may not be written: the rename fails, is reported
// before "File Moved: ", and the message is handled again by the next run.
TEST_F(Rights, FailedRenameIsReportedAndTheMessageStays) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.makeDir(expected.backup());
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at(expected.backup()).c_str(), 0555), 0);
  const std::string refused = "rename a.eml " + expected.backedUp("a.eml") + ": Permission denied";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    expected.nextRun(dir);
    reads(expected, "a.eml");
    expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
    expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
    expected.move("a.eml", refused);
    expected.check(dir, dir.run(as));
  }
}

// A backup folder that may not be searched hides whether the message is
// there: any failure to look other than "not found" keeps it in place, and
// the log and standard error say why.
TEST_F(Rights, BackupFolderWithoutSearchRightLeavesTheMessage) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.makeDir(expected.backup());
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at(expected.backup()).c_str(), 0600), 0);
  expected.startFrom(dir).unlooked("a.eml", "Permission denied");
  expected.check(dir, dir.run(as));
}

// Nothing can be made or moved in the folder; every message stays where it
// is, no folder is announced, and what failed is on the console or, where
// the log can be written, in the log.
TEST_F(Rights, ReadOnlyWorkingDirectoryLeavesEveryMessageInPlace) {
  e2e::Mailbox box = e2e::smallMailbox();
  const std::string root = e2e::rootName(), backup = e2e::backupName();

  for (bool logPresent : {false, true}) {
    SCOPED_TRACE(logPresent ? "with a writable log" : "without a log");
    e2e::Scratch scratch;
    e2e::place(scratch, box);
    if (logPresent) scratch.write("Postvane.log", "");
    e2e::RunOptions options = e2e::restrictedRun(scratch);
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0555), 0);
    e2e::Tree before = scratch.files();
    e2e::RunResult r = scratch.run(options);

    EXPECT_EQ(r.exitCode, 0);
    std::string noLog =
        logPresent ? "" : "postvane: cannot write Postvane.log: Permission denied\n";
    EXPECT_EQ(r.stderrBytes, noLog + "\nFinished: 2 Email Moved!\n" +
                                 "postvane: 2 message(s) could not be filed and stay in this "
                                 "folder (" +
                                 root + ": Permission denied)" +
                                 (logPresent ? "; see Postvane.log" : "") + "\n");
    EXPECT_EQ(scratch.files(), before);
    e2e::expectNoMessageLost(scratch.tree(), box);
    if (!logPresent) continue;
    EXPECT_TRUE(
        e2e::holds(r.logAppended, e2e::errorBlock("mkdir " + root + ": Permission denied")));
    for (const std::string side : {"-R", "-S"}) {
      std::string copy = e2e::copyPath(root, box[0], side);
      EXPECT_TRUE(e2e::holds(r.logAppended, e2e::errorBlock("open " + copy + kMissing)));
    }
    // No copy could be made, so no message is moved: the backup folder is
    // not even tried.
    EXPECT_FALSE(e2e::holds(r.logAppended, backup));
    EXPECT_FALSE(e2e::holds(r.logAppended, "File Moved: "));
  }
}

// A log that cannot be opened costs the log, never the run: the message is
// still copied (and moved where the folder allows), the summary still comes,
// and the failure is told once, however many texts were dropped.
struct BlockedLogCase {
  const char* name;
  bool restricted;
  void (*block)(const e2e::Scratch& dir);
  const char* reason;
  bool moved;
};

const BlockedLogCase kBlockedLogCases[] = {
    {"FolderNamedLikeTheLog", false, [](const e2e::Scratch& dir) { dir.makeDir("Postvane.log"); },
     "Is a directory", true},
    {"ReadOnlyLogFile", true,
     [](const e2e::Scratch& dir) {
       dir.write("Postvane.log", "earlier run\r\n");
       ASSERT_EQ(::chmod(dir.at("Postvane.log").c_str(), 0444), 0);
     },
     "Permission denied", true},
    {"UnwritableWorkingDirectory", true,
     [](const e2e::Scratch& dir) { ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0); },
     "Permission denied", false},
};

class RightsLogBlocked : public ::testing::TestWithParam<BlockedLogCase> {};

TEST_P(RightsLogBlocked, RunGoesOnAndTellsOnceOnStandardError) {
  const BlockedLogCase& c = GetParam();
  if (c.restricted) {
    E2E_REQUIRE_RESTRICTED_RUN();
  }
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  // The address folders stand ready, so the only standard-error line
  // besides the summary can come from the log.
  dir.write("a.eml", mail("anna", "bo"));
  dir.makeDir(expected.root());
  dir.makeDir(expected.root() + "/bo");
  dir.makeDir(expected.root() + "/anna");
  c.block(dir);
  e2e::RunOptions options = c.restricted ? e2e::restrictedRun(dir) : e2e::RunOptions{};
  e2e::Tree before = dir.tree();
  // No text reaches the log, so only the tree and the summary are modelled.
  expected.startFrom(dir);
  expected.copy("a.eml", "bo", kJan13.stamp + "-R").copy("a.eml", "anna", kJan13.stamp + "-S");
  if (!c.moved) expected.foldersCannotBeMade("", "Permission denied");  // read-only folder
  expected.logUnwritten().move("a.eml", c.moved ? "" : "rename refused");
  e2e::RunResult r = dir.run(options);

  e2e::Tree tree = expected.files();
  if (before.count("Postvane.log") != 0) tree["Postvane.log"] = before["Postvane.log"];
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, std::string("postvane: cannot write Postvane.log: ") + c.reason + "\n" +
                               expected.console());
  EXPECT_EQ(r.logAppended, "");
  EXPECT_TRUE(r.logOnlyAppended);
  EXPECT_EQ(dir.tree(), tree);
}

INSTANTIATE_TEST_SUITE_P(LogCannotBeOpened, RightsLogBlocked, ::testing::ValuesIn(kBlockedLogCases),
                         [](const ::testing::TestParamInfo<BlockedLogCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
