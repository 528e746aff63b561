#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

// The names of today's two folders, read when the test runs.
struct Day {
  std::string root = "AllMails " + e2e::today();
  std::string backup = "~MovedEmails " + e2e::today();
};

// One small message from anna to bo; `body` tells the copies apart.
std::string message(const std::string& body) {
  return "From: Anna Berg <anna>\r\nTo: Bo Lind <bo>\r\n"
         "Date: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\n" +
         body + "\r\n";
}

const std::string kStamp = "2015-01-13-101305";
const std::string kReadLines =
    "From: anna To: bo Date: Tue, 13 Jan 2015 10:13:05 +0100\r\n"
    "Date Convert From: 13 Jan 2015 10:13:05 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700 To: " +
    kStamp + "\r\n";

std::string errorBlock(const std::string& text) {
  return "\r\n---\r\n" + text + "\r\n---\r\n";
}

std::string copyName(const std::string& side, int n) {
  return kStamp + side + (n == 0 ? "" : "-" + std::to_string(n)) + ".eml";
}

// Where a message(...) file ends up and what the log says of it, when it is
// the `n`-th such message of the run (0 makes the address folders, later
// ones get numbered copies).
struct Handled {
  std::string name;
  int n = 0;
  bool makesBackup = false;
};

std::string handledLog(const Day& day, const Handled& h) {
  std::string log = "Get File: " + h.name + "\r\n" + kReadLines;
  if (h.n == 0) log += "Make Root Folder: " + day.root + "\r\nMake Folder: bo\r\n";
  log += "File Copied: " + h.name + " To: " + day.root + "/bo/" + copyName("-R", h.n) + "\r\n";
  if (h.n == 0) log += "Make Folder: anna\r\n";
  log += "File Copied: " + h.name + " To: " + day.root + "/anna/" + copyName("-S", h.n) + "\r\n";
  if (h.makesBackup) log += "Make Backup Folder: " + day.backup + "\r\n";
  return log + "File Moved: " + h.name + "\r\n";
}

void addHandled(Tree& tree, const Day& day, const Handled& h, const std::string& bytes) {
  for (const std::string& folder : {day.root, day.root + "/bo", day.root + "/anna", day.backup})
    tree[folder] = "<dir>";
  tree[day.root + "/bo/" + copyName("-R", h.n)] = bytes;
  tree[day.root + "/anna/" + copyName("-S", h.n)] = bytes;
  tree[day.backup + "/" + h.name] = bytes;
  tree.erase(h.name);
}

Tree treeWithoutLog(const e2e::Scratch& dir) {
  Tree tree = dir.tree();
  tree.erase("Postvane.log");
  return tree;
}

const std::string kNoneMoved = "\nFinished: 0 Email Moved!\n";

// Table cases whose run must be bound by the modes they set are skipped,
// with their reason, where no such run can be made.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

TEST(SweepRun, EmptyFolderLogsBannersAndTotalsOnly) {
  e2e::Scratch dir;
  e2e::RunResult r = dir.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "\nFinished: 0 Email Moved!\n");
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog("", 0, 0));
  std::map<std::string, std::string> tree = dir.tree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->first, "Postvane.log");
}

TEST(SweepRun, SecondRunContinuesTheLogAfterThreeEmptyLines) {
  e2e::Scratch dir;
  std::string first = dir.run().logAppended;
  e2e::RunResult r = dir.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, kNoneMoved);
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
    e2e::RunResult r = dir.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stderrBytes, kNoneMoved);
    EXPECT_TRUE(r.logOnlyAppended);
    EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog("", 0, 0));
    EXPECT_EQ(dir.read("Postvane.log"), old + r.logAppended);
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
  Day day;
  for (const std::string name : {"a.eml", "B.eml", "9.eml", "10.eml"})
    dir.write(name, message("this is " + name));
  e2e::RunResult r = dir.run();

  std::string body;
  Tree expected;
  int n = 0;
  for (const std::string name : {"10.eml", "9.eml", "B.eml", "a.eml"}) {
    Handled h{name, n, n == 0};
    body += handledLog(day, h);
    addHandled(expected, day, h, message("this is " + name));
    ++n;
  }
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "Email: bo\nEmail: anna\n\nFinished: 4 Email Moved!\n");
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(body, 2, 4));
  EXPECT_EQ(treeWithoutLog(dir), expected);
}

// Only the last four bytes decide, exactly: other cases of ".eml", longer
// endings and names too short to hold ".eml" are passed by without a word,
// while ".eml" itself and a folder named like a message are handled.
TEST(SweepRun, SelectsEntriesWhoseNameEndsInLowerCaseDotEml) {
  e2e::Scratch dir;
  Day day;
  for (const std::string skipped : {"x.EML", "y.Eml", "x.eml.bak", "a", "ml", "eml"})
    dir.write(skipped, message(skipped));
  dir.write(".eml", message("dot"));
  dir.makeDir("x.eml");
  dir.write("x.eml/inside", "kept");
  Tree expected = treeWithoutLog(dir);
  e2e::RunResult r = dir.run();

  Handled dot{".eml", 0, true};
  addHandled(expected, day, dot, message("dot"));
  expected.erase("x.eml/inside");
  expected.erase("x.eml");
  expected[day.root + "/NotFound"] = "<dir>";
  expected[day.root + "/NotFound/NotFound-R.eml"] = "";
  expected[day.root + "/NotFound/NotFound-S.eml"] = "";
  expected[day.backup + "/x.eml"] = "<dir>";
  expected[day.backup + "/x.eml/inside"] = "kept";
  const std::string folderRead = errorBlock("read x.eml: Is a directory");
  std::string body =
      handledLog(day, dot) + "Get File: x.eml\r\n" + folderRead +
      "From: NotFound To: NotFound Date: NotFound\r\nMake Folder: NotFound\r\n" + folderRead +
      "File Copied: x.eml To: " + day.root + "/NotFound/NotFound-R.eml\r\n" + folderRead +
      "File Copied: x.eml To: " + day.root + "/NotFound/NotFound-S.eml\r\nFile Moved: x.eml\r\n";

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "Email: bo\nEmail: anna\nEmail: NotFound\n\nFinished: 2 Email Moved!\n");
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(body, 3, 2));
  EXPECT_EQ(treeWithoutLog(dir), expected);
}

// Anything at the backup path, and any failure to look there other than
// "not found", keeps the message where it is: handling it twice would file
// it twice.
struct PresentCase {
  const char* name;
  bool unprivileged;
  void (*prepare)(const e2e::Scratch& dir, const Day& day);
};

const PresentCase kPresentCases[] = {
    {"FileAtTheBackupPath", false,
     [](const e2e::Scratch& dir, const Day& day) {
       dir.makeDir(day.backup);
       dir.write(day.backup + "/a.eml", "moved this morning");
     }},
    {"FolderAtTheBackupPath", false,
     [](const e2e::Scratch& dir, const Day& day) {
       dir.makeDir(day.backup);
       dir.makeDir(day.backup + "/a.eml");
     }},
    {"DanglingLinkAtTheBackupPath", false,
     [](const e2e::Scratch& dir, const Day& day) {
       dir.makeDir(day.backup);
       ASSERT_EQ(::symlink("nowhere", dir.at(day.backup + "/a.eml").c_str()), 0);
     }},
    {"FileNamedLikeTheBackupFolder_ENOTDIR", false,
     [](const e2e::Scratch& dir, const Day& day) { dir.write(day.backup, "not a folder"); }},
    {"BackupFolderWithoutSearchRight_EACCES", true,
     [](const e2e::Scratch& dir, const Day& day) {
       dir.makeDir(day.backup);
       ASSERT_EQ(::chmod(dir.at(day.backup).c_str(), 0600), 0);
     }},
};

class SweepBackupPresent : public ::testing::TestWithParam<PresentCase> {};

TEST_P(SweepBackupPresent, MessageIsLeftWhereItIs) {
  const PresentCase& c = GetParam();
  if (c.unprivileged) {
    E2E_REQUIRE_RESTRICTED_RUN();
  }
  e2e::Scratch dir;
  Day day;
  dir.write("a.eml", message("a"));
  c.prepare(dir, day);
  e2e::RunOptions options = c.unprivileged ? e2e::restrictedRun(dir) : e2e::RunOptions{};
  Tree before = dir.tree();
  e2e::RunResult r = dir.run(options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, kNoneMoved);
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog("Get File: a.eml\r\nAborted Because Exists!\r\n", 0, 0));
  EXPECT_EQ(treeWithoutLog(dir), before);
}

INSTANTIATE_TEST_SUITE_P(AnythingButNotFound, SweepBackupPresent,
                         ::testing::ValuesIn(kPresentCases), CaseName());

// A message already moved today is passed by, while a new one beside it is
// handled and counted; the existing backup folder is not made again.
TEST(SweepBackupTest, PresentMessageIsLeftAloneAndNotCounted) {
  e2e::Scratch dir;
  Day day;
  dir.makeDir(day.backup);
  dir.write(day.backup + "/a.eml", "moved this morning");
  dir.write("a.eml", message("a again"));
  dir.write("b.eml", message("b"));
  Tree expected = treeWithoutLog(dir);
  e2e::RunResult r = dir.run();

  Handled b{"b.eml", 0, false};
  addHandled(expected, day, b, message("b"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "Email: bo\nEmail: anna\n\nFinished: 1 Email Moved!\n");
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog("Get File: a.eml\r\nAborted Because Exists!\r\n" + handledLog(day, b), 2, 1));
  EXPECT_EQ(treeWithoutLog(dir), expected);
  EXPECT_EQ(dir.read("a.eml"), message("a again"));
}

// A log that cannot be opened costs the log, never the run: the message is
// still copied (and moved where the folder allows), the summary still comes,
// and the failure is told once, however many texts were dropped.
struct BlockedLogCase {
  const char* name;
  bool unprivileged;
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

class SweepLogBlocked : public ::testing::TestWithParam<BlockedLogCase> {};

TEST_P(SweepLogBlocked, RunGoesOnAndTellsOnceOnStandardError) {
  const BlockedLogCase& c = GetParam();
  if (c.unprivileged) {
    E2E_REQUIRE_RESTRICTED_RUN();
  }
  e2e::Scratch dir;
  Day day;
  // The address folders stand ready, so the only standard-error line
  // besides the summary can come from the log.
  dir.write("a.eml", message("a"));
  dir.makeDir(day.root);
  dir.makeDir(day.root + "/bo");
  dir.makeDir(day.root + "/anna");
  c.block(dir);
  e2e::RunOptions options = c.unprivileged ? e2e::restrictedRun(dir) : e2e::RunOptions{};
  Tree expected = dir.tree();
  e2e::RunResult r = dir.run(options);

  expected[day.root + "/bo/" + copyName("-R", 0)] = message("a");
  expected[day.root + "/anna/" + copyName("-S", 0)] = message("a");
  if (c.moved) {
    expected.erase("a.eml");
    expected[day.backup] = "<dir>";
    expected[day.backup + "/a.eml"] = message("a");
  }
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, std::string("postvane: cannot write Postvane.log: ") + c.reason +
                               "\n\nFinished: 1 Email Moved!\n");
  EXPECT_EQ(r.logAppended, "");
  EXPECT_TRUE(r.logOnlyAppended);
  EXPECT_EQ(dir.tree(), expected);
}

INSTANTIATE_TEST_SUITE_P(LogCannotBeOpened, SweepLogBlocked, ::testing::ValuesIn(kBlockedLogCases),
                         CaseName());

}  // namespace
