// The sweep over the working folder: which entries are taken up and in what
// order, the log that each run continues, and the backup test that keeps a
// message from being filed twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// One small message from anna to bo; `body` tells the copies apart.
std::string message(const std::string& body) {
  return e2e::mail("Anna Berg <anna>", "Bo Lind <bo>", e2e::kJan13, body + "\r\n");
}

const std::string kNoneMoved = e2e::consoleText({}, 0);

TEST(SweepRun, EmptyFolderLogsBannersAndTotalsOnly) {
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  expected.check(dir, dir.run());
  EXPECT_EQ(dir.tree().size(), 1u) << "the log alone";
}

TEST(SweepRun, SecondRunContinuesTheLogAfterThreeEmptyLines) {
  e2e::Scratch dir;
  std::string first = dir.run().logAppended;
  e2e::RunResult r = dir.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, kNoneMoved + e2e::passedOverLine(e2e::shownPath(dir), 0));
  EXPECT_TRUE(r.logOnlyAppended);
  std::string whole = e2e::maskBanners(dir.read("Postvane.log"));
  EXPECT_EQ(whole, e2e::framedLog("", 0, 0) + e2e::framedLog("", 0, 0));
  EXPECT_NE(whole.find("\r\nFinished at <time>\r\n\r\n\r\n\r\n===\r\nExecuting at "),
            std::string::npos);
  EXPECT_EQ(dir.read("Postvane.log"), first + r.logAppended);
}

// Whatever an earlier log holds, it is kept byte for byte and the new run
// follows its last byte directly.
TEST(SweepRun, ExistingLogIsContinuedNeverTruncated) {
  const std::string earlierDay =
      "\r\n===\r\nExecuting at 2015-01-20 10:00:00\r\n\r\nAll Folder Created: 0"
      "\r\nAll Emails Moved: 0\r\n\r\nFinished at 2015-01-20 10:00:01\r\n\r\n\r\n";
  const char foreignBytes[] = "no line end, a zero byte \0 and \xff\xfe";
  const std::string foreign(foreignBytes, sizeof foreignBytes - 1);
  const std::string large(200000, 'x');
  for (const std::string& old : {earlierDay, foreign, large}) {
    SCOPED_TRACE(old.substr(0, 40));
    e2e::Scratch dir;
    dir.write("Postvane.log", old);
    e2e::ExpectedRun expected;
    expected.check(dir, dir.run());
    EXPECT_EQ(dir.read("Postvane.log").substr(0, old.size()), old);
  }
}

TEST(SweepRun, OldEndBannerAndNewStartBannerLeaveThreeEmptyLines) {
  e2e::Scratch dir;
  dir.write("Postvane.log", "\r\nFinished at 2015-01-20 10:00:01\r\n\r\n\r\n");
  dir.run();
  EXPECT_EQ(
      dir.read("Postvane.log").find("\r\nFinished at 2015-01-20 10:00:01\r\n\r\n\r\n\r\n===\r\n"),
      0u);
}

// Names are compared as unsigned bytes: digits before upper-case letters
// before lower-case ones, and "10" before "9". The copies' numbers show the
// order in the tree as well as in the log.
TEST(SweepRun, HandlesMessagesInByteOrderOfTheirNames) {
  e2e::Scratch dir;
  for (const std::string name : {"a.eml", "B.eml", "9.eml", "10.eml"})
    dir.write(name, message("this is " + name));
  e2e::ExpectedRun expected;
  expected.startFrom(dir);
  for (const std::string name : {"10.eml", "9.eml", "B.eml", "a.eml"})
    expected.message(name, "anna", "bo");
  expected.check(dir, dir.run());
  EXPECT_EQ(dir.read(expected.in("bo", "2015-01-13-101305-R-3.eml")), message("this is a.eml"));
}

// Only the last four bytes decide, exactly: other cases of ".eml", longer
// endings and names too short to hold ".eml" are passed by without a word,
// while ".eml" itself and a folder named like a message are handled.
TEST(SweepRun, SelectsEntriesWhoseNameEndsInLowerCaseDotEml) {
  e2e::Scratch dir;
  for (const std::string skipped : {"x.EML", "y.Eml", "x.eml.bak", "a", "ml", "eml"})
    dir.write(skipped, message(skipped));
  dir.write(".eml", message("dot"));
  dir.makeDir("x.eml");
  dir.write("x.eml/inside", "kept");
  e2e::ExpectedRun expected;
  expected.startFrom(dir).message(".eml", "anna", "bo");
  expected.unreadable("x.eml", "read x.eml: Is a directory");
  expected.check(dir, dir.run());
}

// Anything at the backup path, and any failure to look there other than
// "not found", keeps the message where it is: handling it twice would file
// it twice. What stands there is told after the summary; a failed look is
// logged, and told once. (A backup folder that may not be searched is among
// the tests of missing rights.)
struct PresentCase {
  const char* name;
  void (*prepare)(const e2e::Scratch& dir, const std::string& backup);
  const char* lookFailure = nullptr;  // the system's message for a failed look
};

const PresentCase kPresentCases[] = {
    {"FileAtTheBackupPath",
     [](const e2e::Scratch& dir, const std::string& backup) {
       dir.makeDir(backup);
       dir.write(backup + "/a.eml", "moved this morning");
     }},
    {"FolderAtTheBackupPath",
     [](const e2e::Scratch& dir, const std::string& backup) {
       dir.makeDir(backup);
       dir.makeDir(backup + "/a.eml");
     }},
    // The link is neither followed nor replaced: its target outside the
    // backup folder never comes into being.
    {"DanglingLinkAtTheBackupPath",
     [](const e2e::Scratch& dir, const std::string& backup) {
       dir.makeDir(backup);
       ASSERT_EQ(::symlink("../victim.eml", dir.at(backup + "/a.eml").c_str()), 0);
     }},
    {"FileNamedLikeTheBackupFolder_ENOTDIR",
     [](const e2e::Scratch& dir, const std::string& backup) { dir.write(backup, "not a folder"); },
     "Not a directory"},
};

class SweepBackupPresent : public ::testing::TestWithParam<PresentCase> {};

TEST_P(SweepBackupPresent, MessageIsLeftWhereItIs) {
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  dir.write("a.eml", message("a"));
  GetParam().prepare(dir, expected.backup());
  expected.startFrom(dir);
  if (GetParam().lookFailure != nullptr) {
    expected.unlooked("a.eml", GetParam().lookFailure);
  } else {
    expected.aborted("a.eml");
  }
  expected.check(dir, dir.run());
}

INSTANTIATE_TEST_SUITE_P(AnythingButNotFound, SweepBackupPresent,
                         ::testing::ValuesIn(kPresentCases),
                         [](const ::testing::TestParamInfo<PresentCase>& info) {
                           return std::string(info.param.name);
                         });

// A message already moved today is passed by, while a new one beside it is
// handled and counted; the existing backup folder is not made again.
TEST(SweepBackupTest, PresentMessageIsLeftAloneAndNotCounted) {
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  dir.makeDir(expected.backup());
  dir.write(expected.backedUp("a.eml"), "moved this morning");
  dir.write("a.eml", message("a again"));
  dir.write("b.eml", message("b"));
  expected.startFrom(dir).aborted("a.eml").message("b.eml", "anna", "bo");
  expected.check(dir, dir.run());
  EXPECT_EQ(dir.read("a.eml"), message("a again"));
}

}  // namespace
