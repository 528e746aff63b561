// A stop request in the middle of a run, on the in-memory system: the
// message in hand is finished, no other is started, and the run ends as it
// always does.
#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_system.h"
#include "sweep/sweep.h"

namespace {

using Op = sys::FakeSystem::Op;

const std::string kBackup = "~MovedEmails 2015-01-20";
const std::string kStart = "\r\n===\r\nExecuting at 2015-01-20 09:30:00\r\n";
const std::string kMessage =
    "From: anna.berg\r\nTo: bo.lind\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\nHello\r\n";

std::string totals(int folders, int moved) {
  return "\r\nAll Folder Created: " + std::to_string(folders) +
         "\r\nAll Emails Moved: " + std::to_string(moved) +
         "\r\n\r\nFinished at 2015-01-20 09:30:00\r\n\r\n\r\n";
}

std::string stoppedLine(int left) {
  return "postvane: stopped on request; " + std::to_string(left) +
         " message(s) not handled yet stay in this folder for a later run\n";
}

void addMailbox(sys::FakeSystem& fs) {
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) fs.addFile(name, kMessage);
  fs.addFile("notes.txt", "not a message");
}

// The request comes while the first message's copy is made: its second
// copy and its move still follow, the other two are not looked at.
TEST(StopRequest, TheMessageInHandIsFinishedAndNoOtherStarted) {
  sys::FakeSystem fs;
  addMailbox(fs);
  fs.race(Op::copyStream, "a.eml", [&] { fs.requestStop(); });
  postvane::sweep(fs);
  const std::string log = fs.fileBytes("Postvane.log");
  EXPECT_TRUE(log.starts_with(kStart + "Get File: a.eml\r\n")) << log;
  EXPECT_TRUE(
      log.ends_with("Make Backup Folder: " + kBackup + "\r\nFile Moved: a.eml\r\n" + totals(2, 1)))
      << log;
  EXPECT_EQ(log.find("b.eml"), std::string::npos);
  EXPECT_EQ(fs.stderrText(),
            "Email: bo.lind\nEmail: anna.berg\n\nFinished: 1 Email Moved!\n" + stoppedLine(2));
  EXPECT_EQ(fs.fileBytes(kBackup + "/a.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes("AllMails 2015-01-20/anna.berg/2015-01-13-101305-S.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes("b.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes("c.eml"), kMessage);
}

// Asked before the first message, the run handles none, and says so after
// the summary and the lines of messages left behind.
TEST(StopRequest, BeforeTheFirstMessageNoneIsHandled) {
  sys::FakeSystem fs;
  addMailbox(fs);
  fs.requestStop();
  postvane::sweep(fs);
  EXPECT_EQ(fs.fileBytes("Postvane.log"), kStart + totals(0, 0));
  EXPECT_EQ(fs.stderrText(), "\nFinished: 0 Email Moved!\n" + stoppedLine(3));
  EXPECT_EQ(fs.files().size(), 5u);  // the mailbox and the log
}

// A request after the last message changes nothing: every message was
// handled, none is told as left.
TEST(StopRequest, AfterTheLastMessageTheRunEndsAsUsual) {
  sys::FakeSystem fs;
  addMailbox(fs);
  fs.race(Op::renameNoReplace, "c.eml", [&] { fs.requestStop(); });
  postvane::sweep(fs);
  EXPECT_TRUE(fs.fileBytes("Postvane.log").ends_with("File Moved: c.eml\r\n" + totals(2, 3)));
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\n\nFinished: 3 Email Moved!\n");
}

}  // namespace
