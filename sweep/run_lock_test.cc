// One run per folder and the messages a sticky folder keeps from the run,
// in process on the in-memory system: what the run does when another holds
// its folder, when the folder cannot be locked, and with another user's
// message.
#include "sweep/run_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_system.h"
#include "sweep/sweep.h"

namespace {

using Op = sys::FakeSystem::Op;

const std::string kBusy = "postvane: another postvane is filing this folder; nothing was changed\n";

const std::string kMessage =
    "From: anna.berg\r\nTo: bo.lind\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\nHello\r\n";

int command(sys::FakeSystem& fs, std::vector<std::string_view> args) {
  return postvane::command(fs, args);
}

// A real run kept out makes no call but the lock and its line; a dry run
// is kept out by a real run only.
TEST(RunLock, AFolderHeldElsewhereKeepsTheRunOut) {
  struct Case {
    bool heldShared;
    std::vector<std::string_view> args;
    bool keptOut;
  };
  for (const Case& c : {Case{false, {}, true}, Case{true, {}, true}, Case{false, {"-n"}, true},
                        Case{true, {"-n"}, false}}) {
    SCOPED_TRACE(::testing::Message() << (c.heldShared ? "held shared" : "held exclusively")
                                      << (c.args.empty() ? ", a run" : ", a dry run"));
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    fs.clearCalls();
    fs.holdLockElsewhere(c.heldShared);
    int status = command(fs, c.args);
    const std::string lock = c.args.empty() ? "lockFolder exclusive" : "lockFolder shared";
    if (c.keptOut) {
      EXPECT_EQ(status, postvane::kFolderBusyStatus);
      EXPECT_EQ(fs.callTexts(), (std::vector<std::string>{lock, "writeStderr " + kBusy}));
      EXPECT_EQ(fs.stdoutText(), "");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fs.callTexts().front(), lock);
      EXPECT_NE(fs.stdoutText().find("File Moved: a.eml\r\n"), std::string::npos);
    }
    EXPECT_EQ(fs.files(), (std::map<std::string, std::string>{{"a.eml", kMessage}}));
  }
}

// The lock is taken before the start banner and let go after the end
// banner, so that a later run in the same process finds the folder free.
TEST(RunLock, HeldFromBeforeTheBannerToAfterTheEnd) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  std::vector<std::optional<bool>> seen;
  fs.race(Op::appendOnce, "Postvane.log", [&] { seen.push_back(fs.runLock()); });
  EXPECT_EQ(postvane::sweep(fs), 0);
  ASSERT_FALSE(seen.empty());
  for (const std::optional<bool>& lock : seen) EXPECT_EQ(lock, std::optional<bool>(false));
  EXPECT_EQ(fs.runLock(), std::nullopt);
  EXPECT_EQ(fs.callTexts().front(), "lockFolder exclusive");
}

// A file system without locks: told once, before anything else, and the
// run files the folder as it would have.
TEST(RunLock, ALockThatCannotBeTakenIsToldAndTheRunGoesOn) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.fail(Op::lockFolder).message("No locks available");
  EXPECT_EQ(postvane::sweep(fs), 0);
  EXPECT_EQ(fs.stderrText(),
            "postvane: cannot lock this folder: No locks available; going on without the lock\n"
            "Email: bo.lind\nEmail: anna.berg\n\nFinished: 1 Email Moved!\n");
  EXPECT_TRUE(fs.isFile("~MovedEmails 2015-01-20/a.eml"));
}

// Another user's message in a sticky folder gets one question and nothing
// else: no open, no copy, no line in the log; standard error counts it
// after the summary.
TEST(LeftAlone, AnotherUsersMessageIsNeitherOpenedNorLogged) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", kMessage);
  fs.addFile("c.eml", kMessage);
  fs.addForeignEntry("b.eml");
  fs.addForeignEntry("c.eml");
  EXPECT_EQ(postvane::sweep(fs), 0);
  std::vector<std::string> aboutB;
  for (const std::string& call : fs.callTexts()) {
    if (call.find("b.eml") != std::string::npos) aboutB.push_back(call);
  }
  EXPECT_EQ(aboutB, std::vector<std::string>{"mayMove b.eml"});
  EXPECT_EQ(fs.fileBytes("b.eml"), kMessage);
  EXPECT_EQ(fs.fileBytes("Postvane.log").find("b.eml"), std::string::npos);
  EXPECT_NE(fs.fileBytes("Postvane.log").find("\r\nAll Emails Moved: 1\r\n"), std::string::npos);
  EXPECT_EQ(fs.stderrText(),
            "Email: bo.lind\nEmail: anna.berg\n\nFinished: 1 Email Moved!\n"
            "postvane: 2 message(s) of other users were left alone: in a folder with the sticky "
            "bit only their owner, the folder's owner or root may move them\n");
}

// A dry run asks the same question and shows the same.
TEST(LeftAlone, TheDryRunLeavesThemAloneToo) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", kMessage);
  fs.addForeignEntry("b.eml");
  EXPECT_EQ(command(fs, {"-n"}), 0);
  EXPECT_EQ(fs.stdoutText().find("b.eml"), std::string::npos);
  EXPECT_NE(fs.stderrText().find("postvane: 1 message(s) of other users were left alone"),
            std::string::npos);
}

}  // namespace
