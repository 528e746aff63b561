// Whole runs in process, on the in-memory system with a set clock.
#include "sweep/sweep.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_system.h"
#include "tests/support/log_test_support.h"

namespace {

using postvane::testing::errorBlock;
using postvane::testing::filesBesideTheLog;
using Op = sys::FakeSystem::Op;
using Files = std::map<std::string, std::string>;

const std::string kRoot = "AllMails 2015-01-20";
const std::string kBackup = "~MovedEmails 2015-01-20";
const std::string kStart = "\r\n===\r\nExecuting at 2015-01-20 09:30:00\r\n";

std::string totals(int folders, int moved) {
  return "\r\nAll Folder Created: " + std::to_string(folders) +
         "\r\nAll Emails Moved: " + std::to_string(moved) +
         "\r\n\r\nFinished at 2015-01-20 09:30:00\r\n\r\n\r\n";
}

std::string summary(int moved) {
  return "\nFinished: " + std::to_string(moved) + " Email Moved!\n";
}

const std::string kMessage =
    "From: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\n"
    "Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n\r\nHello\r\n";

// The road of one message, the anchor that every other case varies.
TEST(Sweep, TheRoadOfOneMessage) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  postvane::sweep(fs);
  EXPECT_EQ(fs.fileBytes("Postvane.log"),
            "\r\n===\r\nExecuting at 2015-01-20 09:30:00\r\n"
            "Get File: a.eml\r\n"
            "From: anna.berg To: bo.lind Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n"
            "Date Convert From: 13 Jan 2015 10:13:05 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700"
            " To: 2015-01-13-101305\r\n"
            "Make Root Folder: AllMails 2015-01-20\r\n"
            "Make Folder: bo.lind\r\n"
            "File Copied: a.eml To: AllMails 2015-01-20/bo.lind/2015-01-13-101305-R.eml\r\n"
            "Make Folder: anna.berg\r\n"
            "File Copied: a.eml To: AllMails 2015-01-20/anna.berg/2015-01-13-101305-S.eml\r\n"
            "Make Backup Folder: ~MovedEmails 2015-01-20\r\n"
            "File Moved: a.eml\r\n"
            "\r\nAll Folder Created: 2"
            "\r\nAll Emails Moved: 1\r\n"
            "\r\nFinished at 2015-01-20 09:30:00\r\n\r\n\r\n");
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\n\nFinished: 1 Email Moved!\n");
  Files files = fs.files();
  files.erase("Postvane.log");
  EXPECT_EQ(files, (Files{
                       {"AllMails 2015-01-20/anna.berg/2015-01-13-101305-S.eml", kMessage},
                       {"AllMails 2015-01-20/bo.lind/2015-01-13-101305-R.eml", kMessage},
                       {"~MovedEmails 2015-01-20/a.eml", kMessage},
                   }));
  EXPECT_EQ(fs.openCount(), 0);
}

// The message is opened once, before its headers are read: both copies are
// of that file, even when another program puts a new file under its name
// between the reading and the first copy, and it is closed before the move.
TEST(Sweep, BothCopiesAreOfTheOneFileOpened) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.race(Op::createNew, kRoot + "/bo.lind/2015-01-13-101305-R.eml", [&] {
    fs.remove("a.eml");
    fs.addFile("a.eml", "From: mallory\r\n");
  });
  std::map<std::string, std::string> copies;
  fs.race(Op::unchanged, "a.eml", [&] { copies = fs.files(); });
  postvane::sweep(fs);
  EXPECT_EQ(fs.pathsOf(Op::openRead), std::vector<std::string>{"a.eml"});
  EXPECT_EQ(copies[kRoot + "/bo.lind/2015-01-13-101305-R.eml"], kMessage);
  EXPECT_EQ(copies[kRoot + "/anna.berg/2015-01-13-101305-S.eml"], kMessage);
  // The name now holds another file: the message read is not moved, its
  // copies are taken back, and the new file stays for the next run.
  EXPECT_EQ(filesBesideTheLog(fs), (Files{{"a.eml", "From: mallory\r\n"}}));
  EXPECT_EQ(fs.openCount(), 0);
}

// Standard error names the folder where nothing was found, and the names
// that were likely meant as messages; the log stays as it was.
TEST(Sweep, AFolderWithoutMessagesIsNamed) {
  struct Case {
    std::vector<std::string> names;
    std::string told;
  };
  for (const Case& c : std::vector<Case>{
           {{"notes.txt"}, "postvane: no .eml message in /home/u/mail\n"},
           {{"notes.txt", "a.EML", "b.Eml", "c.EML.bak", "EML"},
            "postvane: no .eml message in /home/u/mail; 2 name(s) ending in .EML or another case "
            "passed over\n"},
       }) {
    SCOPED_TRACE(c.names.size());
    sys::FakeSystem fs;
    for (const std::string& name : c.names) fs.addFile(name, "x");
    postvane::sweep(fs, "/home/u/mail");
    EXPECT_EQ(fs.fileBytes("Postvane.log"), kStart + totals(0, 0));
    EXPECT_EQ(fs.stderrText(), summary(0) + c.told);
    for (const std::string& name : c.names) EXPECT_TRUE(fs.isFile(name)) << name;
  }
}

// A folder that cannot be listed is told as such, not as one without mail.
TEST(Sweep, AnUnlistableFolderIsNotToldAsEmpty) {
  sys::FakeSystem fs;
  fs.fail(Op::listFolder, "./");
  postvane::sweep(fs, "/home/u/mail");
  EXPECT_EQ(fs.stderrText().find("no .eml message"), std::string::npos) << fs.stderrText();
}

// The log's "Get File: " names, in order.
std::vector<std::string> handledNames(const std::string& log) {
  std::vector<std::string> names;
  const std::string mark = "Get File: ";
  for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
    at += mark.size();
    names.push_back(log.substr(at, log.find("\r\n", at) - at));
  }
  return names;
}

// The fake lists names in the order they came, so the sweep's own sort is
// what puts them in byte order.
TEST(Sweep, HandlesMessageFilesInByteOrderAndCountsOtherCases) {
  sys::FakeSystem fs;
  const std::vector<std::string> skipped = {"x.EML", "x.Eml", "x.eml.bak", "eml",
                                            "a",     "ab",    "abc",       "Postvane.log.eml~"};
  for (const std::string name :
       {"b.eml", "9.eml", "x.EML", "B.eml", "eml", "10.eml", "a", "x.eml.bak", "ab", ".eml", "abc",
        "x.Eml", "Postvane.log.eml~", "\xC3\xA9.eml", "~a.eml"}) {
    fs.addFile(name, "");
  }
  fs.addFolder("sub.eml");
  postvane::sweep(fs);
  EXPECT_EQ(handledNames(fs.fileBytes("Postvane.log")),
            (std::vector<std::string>{".eml", "10.eml", "9.eml", "B.eml", "b.eml", "sub.eml",
                                      "~a.eml", "\xC3\xA9.eml"}));
  for (const std::string& name : skipped) {
    EXPECT_FALSE(fs.named(name)) << name;
    EXPECT_TRUE(fs.isFile(name)) << name;
  }
  const std::string passedOver =
      summary(8) + "postvane: 2 name(s) ending in .EML or another case passed over\n";
  ASSERT_GE(fs.stderrText().size(), passedOver.size());
  EXPECT_EQ(fs.stderrText().substr(fs.stderrText().size() - passedOver.size()), passedOver);
}

struct BackupCase {
  const char* why;
  std::function<void(sys::FakeSystem&)> arrange;
  bool handled;
  std::string logged = "";  // the error block's text before "Aborted Because Exists!"
  std::string told = "";    // on standard error before the summary
  std::string after = "";   // on standard error after it
};

const std::string kAlreadyFiled = "postvane: 1 message(s) were already in " + kBackup +
                                  " and stay in this folder; see Postvane.log\n";

// Only "not found" makes a message new; anything else at its backup path,
// or any other failure to look there, leaves it alone. What stands there is
// told after the summary; a failed look is logged with its reason, and told.
TEST(Sweep, BackupTest) {
  const BackupCase cases[] = {
      {"first run of the day: no backup folder yet", nullptr, true},
      {"backup folder without the name", [](sys::FakeSystem& fs) { fs.addFolder(kBackup); }, true},
      {"the name stands in the backup folder",
       [](sys::FakeSystem& fs) { fs.addFile(kBackup + "/a.eml", "old"); }, false, "", "",
       kAlreadyFiled},
      {"a folder of that name stands there",
       [](sys::FakeSystem& fs) { fs.addFolder(kBackup + "/a.eml"); }, false, "", "", kAlreadyFiled},
      {"the query fails for another reason",
       [](sys::FakeSystem& fs) { fs.fail(Op::query, kBackup + "/a.eml").message("refused"); },
       false, "stat " + kBackup + "/a.eml: refused",
       "postvane: cannot look into " + kBackup + ": refused\n"},
      {"a file stands at the backup folder's name",
       [](sys::FakeSystem& fs) { fs.addFile(kBackup, "not a folder"); }, false,
       "stat " + kBackup + "/a.eml: not a folder",
       "postvane: cannot look into " + kBackup + ": not a folder\n"},
      {"the backup folder is a symbolic link: never followed, and told as such",
       [](sys::FakeSystem& fs) {
         fs.addFolder("elsewhere");
         fs.addLink(kBackup, "elsewhere");
       },
       false, "stat " + kBackup + "/a.eml: a symbolic link on the way",
       "postvane: " + kBackup + " is a symbolic link; not followed\n"},
  };
  for (const BackupCase& c : cases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    if (c.arrange) c.arrange(fs);
    postvane::sweep(fs);
    const std::string log = fs.fileBytes("Postvane.log");
    if (c.handled) {
      EXPECT_EQ(log.find("Aborted Because Exists!"), std::string::npos);
      EXPECT_EQ(fs.fileBytes(kBackup + "/a.eml"), kMessage);
      EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\n" + summary(1));
    } else {
      const std::string block = c.logged.empty() ? "" : errorBlock(c.logged);
      EXPECT_EQ(log, kStart + "Get File: a.eml\r\n" + block + "Aborted Because Exists!\r\n" +
                         totals(0, 0));
      EXPECT_EQ(fs.fileBytes("a.eml"), kMessage);
      EXPECT_EQ(fs.pathsOf(Op::readAt), std::vector<std::string>{});
      EXPECT_EQ(fs.pathsOf(Op::openRead), std::vector<std::string>{});
      EXPECT_EQ(fs.stderrText(), c.told + summary(0) + c.after);
    }
  }
}

// A backup folder that cannot be looked into holds back every message: each
// is logged with the reason, standard error says it once, and only the
// messages found in the backup folder are counted as already there.
TEST(Sweep, AFailedLookIntoTheBackupFolderIsToldOnce) {
  sys::FakeSystem fs;
  for (const std::string name : {"a.eml", "b.eml", "c.eml"}) fs.addFile(name, kMessage);
  fs.addFile(kBackup + "/c.eml", "filed this morning");
  fs.fail(Op::query, kBackup + "/a.eml").message("device error");
  fs.fail(Op::query, kBackup + "/b.eml").message("device error");
  postvane::sweep(fs);
  EXPECT_EQ(fs.fileBytes("Postvane.log"),
            kStart + "Get File: a.eml\r\n" +
                errorBlock("stat " + kBackup + "/a.eml: device error") +
                "Aborted Because Exists!\r\nGet File: b.eml\r\n" +
                errorBlock("stat " + kBackup + "/b.eml: device error") +
                "Aborted Because Exists!\r\nGet File: c.eml\r\nAborted Because Exists!\r\n" +
                totals(0, 0));
  EXPECT_EQ(fs.stderrText(), "postvane: cannot look into " + kBackup + ": device error\n" +
                                 summary(0) + kAlreadyFiled);
}

struct ListingCase {
  const char* why;
  std::function<void(sys::FakeSystem::Fault&)> shape;
  std::string error;
};

// A folder that cannot be listed makes an empty run, even when some names
// were read before the failure; the log and standard error say why.
TEST(Sweep, AFolderThatCannotBeListedMakesAnEmptyRun) {
  const ListingCase cases[] = {
      {"the folder cannot be opened", [](sys::FakeSystem::Fault& f) { f.message("refused"); },
       "open ./: refused"},
      {"the enumeration fails part-way",
       [](sys::FakeSystem::Fault& f) { f.afterNames(1).message("device error"); },
       "read ./: device error"},
  };
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    fs.addFile("b.eml", kMessage);
    c.shape(fs.fail(Op::listFolder));
    postvane::sweep(fs);
    EXPECT_EQ(fs.fileBytes("Postvane.log"), kStart + errorBlock(c.error) + totals(0, 0));
    const std::string message = c.error.substr(c.error.find(": ") + 2);
    EXPECT_EQ(fs.stderrText(), "postvane: cannot list the folder: " + message + "\n" + summary(0));
    EXPECT_FALSE(fs.named("a.eml"));
    EXPECT_FALSE(fs.named("b.eml"));
  }
}

// A message whose move failed stays in the folder; the summary counts it
// with the others, so a line of its own says that mail was left behind.
TEST(Sweep, MessagesLeftBehindByAFailedMoveAreTold) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", kMessage);
  fs.fail(Op::renameNoReplace, "a.eml").message("held open");
  postvane::sweep(fs);
  EXPECT_NE(fs.fileBytes("Postvane.log")
                .find(errorBlock("rename a.eml " + kBackup + "/a.eml: held open") +
                      "File Moved: a.eml\r\n"),
            std::string::npos);
  EXPECT_TRUE(fs.stderrText().ends_with(
      summary(2) + "postvane: 1 message(s) could not be filed and stay in this folder (a.eml " +
      kBackup + "/a.eml: held open); see Postvane.log\n"))
      << fs.stderrText();
  EXPECT_EQ(fs.fileBytes("a.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes(kBackup + "/b.eml"), kMessage);
  // The copies of the message that stays are taken back; those of the one
  // moved stand.
  EXPECT_NE(fs.fileBytes("Postvane.log")
                .find("File Moved: a.eml\r\nCopy Taken Back: " + kRoot +
                      "/bo.lind/2015-01-13-101305-R.eml\r\nCopy Taken Back: " + kRoot +
                      "/anna.berg/2015-01-13-101305-S.eml\r\n"),
            std::string::npos);
  // The name taken back is free for the next message again.
  EXPECT_EQ(fs.fileBytes(kRoot + "/bo.lind/2015-01-13-101305-R.eml"), kMessage);
  EXPECT_FALSE(fs.isFile(kRoot + "/bo.lind/2015-01-13-101305-R-1.eml"));
}

// A message that another program holds (on Windows a sharing violation at
// its open) makes no folder and no copy; it stays, told apart from those
// whose filing failed, and the others are filed.
TEST(Sweep, AMessageInUseByAnotherProgramStaysWithoutFolders) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", kMessage);
  fs.fail(Op::openRead, "a.eml").kind(sys::Failure::inUse).message("sharing violation");
  postvane::sweep(fs);
  const std::string failure = errorBlock("open a.eml: sharing violation");
  EXPECT_TRUE(fs.fileBytes("Postvane.log")
                  .starts_with(kStart + "Get File: a.eml\r\n" + failure +
                               "From: NotFound To: NotFound Date: NotFound\r\n" + failure +
                               "File Copied: a.eml To: " + kRoot + "/NotFound/NotFound-R.eml\r\n" +
                               failure + "File Copied: a.eml To: " + kRoot +
                               "/NotFound/NotFound-S.eml\r\n" + "Get File: b.eml\r\n"))
      << fs.fileBytes("Postvane.log");
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\n" + summary(2) +
                                 "postvane: 1 message(s) are in use by another program and stay "
                                 "in this folder for the next run (a.eml: sharing violation); "
                                 "see Postvane.log\n");
  EXPECT_EQ(fs.query(kRoot + "/NotFound"), sys::Presence::notFound);
  EXPECT_EQ(fs.fileBytes("a.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes(kBackup + "/b.eml"), kMessage);
}

// Every message that passed the backup test is counted, whatever its
// reading, copies and move achieved.
TEST(Sweep, CountsEveryMessageThatPassedTheBackupTest) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", kMessage);
  fs.addFile("c.eml", kMessage);
  fs.addFile(kBackup + "/c.eml", "done earlier today");
  fs.fail(Op::openRead, "a.eml").message("locked");
  fs.fail(Op::makeDir, kRoot).message("refused");
  postvane::sweep(fs);
  const std::string log = fs.fileBytes("Postvane.log");
  EXPECT_NE(
      log.find(errorBlock("open a.eml: locked") + "From: NotFound To: NotFound Date: NotFound\r\n"),
      std::string::npos);
  // Only folders that were made are counted.
  EXPECT_TRUE(log.ends_with(totals(0, 2))) << log;
  // The message that could not be opened stays, and so does the one whose
  // copies could not be made; each is told as kept back.
  EXPECT_TRUE(fs.stderrText().ends_with(
      summary(2) + "postvane: 2 message(s) could not be filed and stay in this folder (a.eml: " +
      "locked); see Postvane.log\n" + kAlreadyFiled))
      << fs.stderrText();
  EXPECT_EQ(filesBesideTheLog(fs), (Files{{"a.eml", kMessage},
                                          {"b.eml", kMessage},
                                          {"c.eml", kMessage},
                                          {kBackup + "/c.eml", "done earlier today"}}));
}

// The banner, the backup folder and the sorting root take one clock
// reading each, in that order, and the end banner a fourth.
TEST(Sweep, FourClockReadingsAcrossMidnight) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.setReadings({sys::fakeTime(2015, 1, 20, 23, 59, 58), sys::fakeTime(2015, 1, 20, 23, 59, 59),
                  sys::fakeTime(2015, 1, 21, 0, 0, 0), sys::fakeTime(2015, 1, 21, 0, 0, 2)});
  fs.setClock(sys::fakeTime(2015, 1, 22));  // a fifth reading would show
  postvane::sweep(fs);
  const std::string log = fs.fileBytes("Postvane.log");
  EXPECT_TRUE(log.starts_with("\r\n===\r\nExecuting at 2015-01-20 23:59:58\r\n")) << log;
  EXPECT_TRUE(log.ends_with("\r\nFinished at 2015-01-21 00:00:02\r\n\r\n\r\n")) << log;
  EXPECT_EQ(fs.fileBytes("~MovedEmails 2015-01-20/a.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes("AllMails 2015-01-21/bo.lind/2015-01-13-101305-R.eml"), kMessage);
  EXPECT_EQ(fs.pathsOf(Op::localNow).size(), 4u);
}

// The folders on disk are all that passes from one run to the next.
TEST(Sweep, ASecondRunOfTheDayContinuesTheNumbering) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  postvane::sweep(fs);
  fs.addFile("a.eml", "a again");
  fs.addFile("b.eml", kMessage);
  const std::size_t firstRun = fs.fileBytes("Postvane.log").size();
  postvane::sweep(fs);
  EXPECT_EQ(fs.fileBytes("Postvane.log").substr(firstRun),
            kStart + "Get File: a.eml\r\nAborted Because Exists!\r\n" +
                "Get File: b.eml\r\n"
                "From: anna.berg To: bo.lind Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n"
                "Date Convert From: 13 Jan 2015 10:13:05 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700"
                " To: 2015-01-13-101305\r\n"
                "File Copied: b.eml To: AllMails 2015-01-20/bo.lind/2015-01-13-101305-R-1.eml\r\n"
                "File Copied: b.eml To: AllMails 2015-01-20/anna.berg/2015-01-13-101305-S-1.eml\r\n"
                "File Moved: b.eml\r\n" +
                totals(0, 1));
  EXPECT_EQ(fs.fileBytes("a.eml"), "a again");
  EXPECT_EQ(fs.stderrText(),
            "Email: bo.lind\nEmail: anna.berg\n" + summary(1) + summary(1) + kAlreadyFiled);
}

// A log that cannot be opened stops nothing: the run files every message,
// and standard error says once why the log stays empty.
TEST(Sweep, ALogThatCannotBeOpenedIsToldOnceAndTheRunGoesOn) {
  for (const postvane::testing::LogOpenFailure& c : postvane::testing::kLogOpenFailures) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    c.arrange(fs);
    postvane::sweep(fs);
    EXPECT_EQ(fs.stderrText(), "postvane: cannot write Postvane.log: " + c.systemMessage +
                                   "\nEmail: bo.lind\nEmail: anna.berg\n" + summary(1));
    EXPECT_EQ(fs.files(),
              (Files{{"AllMails 2015-01-20/anna.berg/2015-01-13-101305-S.eml", kMessage},
                     {"AllMails 2015-01-20/bo.lind/2015-01-13-101305-R.eml", kMessage},
                     {"~MovedEmails 2015-01-20/a.eml", kMessage}}));
  }
}

// Standard error is looked at once, at the start: a terminal gets control
// bytes of an address escaped, the log keeps them.
TEST(Sweep, FolderLinesOnATerminalShowControlBytesEscaped) {
  sys::FakeSystem fs;
  fs.setStderrTerminal(true);
  fs.addFile("a.eml", "From: x\x1B[2Jy\r\nTo: bo\r\n\r\n");
  postvane::sweep(fs);
  EXPECT_EQ(fs.stderrText(), "Email: bo\nEmail: x\\x1B[2Jy\n" + summary(1));
  EXPECT_NE(fs.fileBytes("Postvane.log").find("Make Folder: x\x1B[2Jy\r\n"), std::string::npos);
  EXPECT_EQ(fs.pathsOf(Op::writeStderr).size(), 3u);
}

// A sub-folder named like a message goes the whole road as one: its read
// fails, it gets no copies, and it moves with its content.
TEST(Sweep, AFolderNamedLikeAMessage) {
  sys::FakeSystem fs;
  fs.addFile("x.eml/inner.eml", "inner");
  postvane::sweep(fs);
  const std::string log = fs.fileBytes("Postvane.log");
  const std::string block = errorBlock("read x.eml: is a folder");
  EXPECT_EQ(log, kStart + "Get File: x.eml\r\n" + block +
                     "From: NotFound To: NotFound Date: NotFound\r\n"
                     "Make Root Folder: " +
                     kRoot +
                     "\r\n"
                     "Make Folder: NotFound\r\n" +
                     block + "File Copied: x.eml To: " + kRoot + "/NotFound/NotFound-R.eml\r\n" +
                     block + "File Copied: x.eml To: " + kRoot +
                     "/NotFound/NotFound-S.eml\r\n"
                     "Make Backup Folder: " +
                     kBackup +
                     "\r\n"
                     "File Moved: x.eml\r\n" +
                     totals(1, 1));
  // A folder has nothing to copy: no copy is made, and it is moved.
  EXPECT_EQ(filesBesideTheLog(fs), (Files{{kBackup + "/x.eml/inner.eml", "inner"}}));
}

}  // namespace

namespace {

const std::string kCopyR = kRoot + "/bo.lind/2015-01-13-101305-R.eml";
const std::string kCopyS = kRoot + "/anna.berg/2015-01-13-101305-S.eml";

struct ChangeFailure {
  const char* why;
  std::function<void(sys::FakeSystem&)> arrange;
  std::vector<std::string> takenBack;  // the copies named before the failure
  std::string endLine;                 // after the summary
};

const std::string kKept = "postvane: 1 message(s) could not be filed and stay in this folder (";
const std::string kChanged =
    "postvane: 1 message(s) changed while they were filed and stay in this folder (";

const ChangeFailure kChangeFailures[] = {
    {"the first copy cannot be named",
     [](sys::FakeSystem& fs) { fs.fail(Op::nameCopy, kCopyR).message("refused"); },
     {},
     kKept + kCopyR + ": refused); see Postvane.log\n"},
    {"the second copy cannot be named",
     [](sys::FakeSystem& fs) { fs.fail(Op::nameCopy, kCopyS).message("refused"); },
     {kCopyR},
     kKept + kCopyS + ": refused); see Postvane.log\n"},
    {"the second copy's write fails part-way",
     [](sys::FakeSystem& fs) { fs.fail(Op::copyStream, kCopyS).afterBytes(5).message("full"); },
     {kCopyR},
     kKept + kCopyS + ": full); see Postvane.log\n"},
    {"the first copy's close fails after its naming",
     [](sys::FakeSystem& fs) { fs.fail(Op::closeCopy, kCopyR).message("write-back lost"); },
     {kCopyR, kCopyS},
     kKept + kCopyR + ": write-back lost); see Postvane.log\n"},
    {"the move fails",
     [](sys::FakeSystem& fs) { fs.fail(Op::renameNoReplace, "a.eml").message("held open"); },
     {kCopyR, kCopyS},
     kKept + "a.eml " + kBackup + "/a.eml: held open); see Postvane.log\n"},
    {"the message is saved over between its copies and its move",
     [](sys::FakeSystem& fs) {
       fs.race(Op::unchanged, "a.eml", [&fs] {
         fs.remove("a.eml");
         fs.addFile("a.eml", kMessage);
       });
     },
     {kCopyR, kCopyS},
     kChanged + "a.eml: another file took its name while it was filed); see Postvane.log\n"},
    {"the message is written to between its copies and its move",
     [](sys::FakeSystem& fs) {
       fs.race(Op::unchanged, "a.eml", [&fs] { fs.addFile("a.eml", kMessage); });
     },
     {kCopyR, kCopyS},
     kChanged + "a.eml: it was written to while it was filed); see Postvane.log\n"},
};

}  // namespace

// A message is filed by three changes (its two copies named, its move); a
// failure at any of them, or a change of the message before its move,
// leaves the message where it was and its folders holding what they held
// before: the copies named for it are taken back, each logged.
TEST(Sweep, AFailureAtEachOfTheThreeChangesLeavesTheMessageAndItsFoldersAsBefore) {
  for (const ChangeFailure& c : kChangeFailures) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    for (const std::string& folder : {kRoot + "/bo.lind", kRoot + "/anna.berg", kBackup}) {
      fs.addFolder(folder);
    }
    std::vector<std::string> folders = fs.folders();
    c.arrange(fs);
    postvane::sweep(fs);
    EXPECT_EQ(filesBesideTheLog(fs), (Files{{"a.eml", kMessage}}));
    EXPECT_EQ(fs.folders(), folders);
    std::string takenBack;
    for (const std::string& copy : c.takenBack) takenBack += "Copy Taken Back: " + copy + "\r\n";
    const std::string log = fs.fileBytes("Postvane.log");
    EXPECT_TRUE(log.ends_with(takenBack + totals(0, 1))) << log;
    EXPECT_EQ(fs.stderrText(), summary(1) + c.endLine);
    EXPECT_EQ(fs.openCount(), 0);
  }
}

// A copy that cannot be taken back is logged and told, and the message
// still stays.
TEST(Sweep, ACopyThatCannotBeTakenBackIsTold) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.fail(Op::nameCopy, kCopyS).message("refused");
  fs.fail(Op::takeBack, kCopyR).message("read-only now");
  postvane::sweep(fs);
  EXPECT_NE(fs.fileBytes("Postvane.log")
                .find(errorBlock("link " + kCopyS + ": refused") + "File Copied: a.eml To: " +
                      kCopyS + "\r\n" + errorBlock("unlink " + kCopyR + ": read-only now")),
            std::string::npos);
  // Told when it happens, so that it stands beside the message's own lines.
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\npostvane: " + kCopyR +
                                 " could not be taken back (read-only now); the next run files "
                                 "a.eml again beside it\n" +
                                 summary(1) + kKept + kCopyS + ": refused); see Postvane.log\n");
  EXPECT_EQ(fs.fileBytes("a.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes(kCopyR), kMessage);
}

// The look at the backup path that a move cut short needs can fail (an I/O
// error): the message is held back as by any failed look, logged with the
// reason before "Aborted Because Exists!", told once as a backup folder that
// cannot be looked into, and not counted as already filed.
TEST(Sweep, AFailedLookWhenFinishingAMoveIsToldAsAFailedLook) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile(kBackup + "/a.eml", "filed earlier");
  fs.fail(Op::finishMove, kBackup + "/a.eml").message("device error");
  postvane::sweep(fs);
  EXPECT_EQ(fs.fileBytes("Postvane.log"),
            kStart + "Get File: a.eml\r\n" +
                errorBlock("stat " + kBackup + "/a.eml: device error") +
                "Aborted Because Exists!\r\n" + totals(0, 0));
  EXPECT_EQ(fs.stderrText(),
            "postvane: cannot look into " + kBackup + ": device error\n" + summary(0));
}
