/*
 * Runs the backup move on an in-memory file system and compares the whole log, the files left and
 * the run's counts. The first test is driven by a table: each row arranges folders, faults or
 * races on a fresh system, before or after the message is opened, and then calls mMove once. The
 * second test moves two messages in one run, to show what is repeated on each call.
 */
#include "filing/move.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_system.h"
#include "run/run.h"
#include "tests/support/log_test_support.h"

namespace {

using postvane::testing::errorBlock;
using postvane::testing::filesBesideTheLog;
using Op = sys::FakeSystem::Op;
using Files = std::map<std::string, std::string>;

const std::string kBackup = "~MovedEmails 2015-01-20";
// E5 followed by a line feed is not valid UTF-8, so the file comparison would also catch a move
// that treated the content as text.
const std::string kMessage = "From: anna\nTo: bo\n\nHej d\xE5\n";
const std::string kMade = "Make Backup Folder: " + kBackup + "\r\n";
// mMove logs this line after the rename whether or not it was refused, so rows with a refused
// rename expect it too; rows that stop before the rename do not.
const std::string kMoved = "File Moved: a.eml\r\n";

std::string refused(const std::string& why) {
  return errorBlock("rename a.eml " + kBackup + "/a.eml: " + why);
}

// One row of the table. A null `arrange` adds nothing to the message that the test itself places.
struct MoveCase {
  const char* why;
  std::function<void(sys::FakeSystem&)> arrange;
  std::string log;         // everything the call logged
  Files files;             // every file afterwards, the log left out
  int kept = 0;            // 1 when the message is still in the working folder, kept back
  int changed = 0;         // 1 when what stays at its name is not the file read
  bool afterOpen = false;  // `arrange` acts once the message is open
};

// The message as the sweep hands it to the move: open, its copies made.
postvane::Message opened(sys::FakeSystem& fs, const std::string& name) {
  // The copies start out empty, so rows that keep the message back expect no "Copy Taken Back"
  // lines.
  postvane::Message message{name, nullptr, {}, {}, {}, {}};
  message.file = fs.openRead(name, message.openError);
  return message;
}

// With the folder in place, mMove's first query finds it and the log has no "Make Backup Folder"
// line.
void backupFolder(sys::FakeSystem& fs) {
  fs.addFolder(kBackup);
}

// Expected logs follow the order of mMove's steps: backup folder, look at the backup path, fresh
// look at the message, rename.
const MoveCase kMoveCases[] = {
    {"first message of the day makes the backup folder",
     nullptr,
     kMade + kMoved,
     {{kBackup + "/a.eml", kMessage}}},
    {"backup folder in place: only the move",
     backupFolder,
     kMoved,
     {{kBackup + "/a.eml", kMessage}}},
    {"the backup folder cannot be made: the failure before its line, and the rename fails",
     [](sys::FakeSystem& fs) { fs.fail(Op::makeDir, kBackup).message("access refused"); },
     errorBlock("mkdir " + kBackup + ": access refused") + kMade + refused("no such entry") +
         kMoved,
     {{"a.eml", kMessage}},
     1},
    {"the rename is refused: the message stays",
     [](sys::FakeSystem& fs) {
       backupFolder(fs);
       fs.fail(Op::renameNoReplace).message("held open by another program");
     },
     refused("held open by another program") + kMoved,
     {{"a.eml", kMessage}},
     1},
    {"a file of that name in the backup folder is never replaced",
     [](sys::FakeSystem& fs) { fs.addFile(kBackup + "/a.eml", "theirs"); },
     "",
     {{"a.eml", kMessage}, {kBackup + "/a.eml", "theirs"}},
     1},
    {"a folder of that name in the backup folder stops the move too",
     [](sys::FakeSystem& fs) { fs.addFolder(kBackup + "/a.eml"); },
     "",
     {{"a.eml", kMessage}},
     1},
    {"the backup path's query fails for another reason: nothing moved, the failed look logged",
     [](sys::FakeSystem& fs) {
       // An unknown answer about the backup path ends the move before the rename, hence the stat
       // block and no "File Moved" line.
       backupFolder(fs);
       fs.fail(Op::query, kBackup + "/a.eml").message("device error");
     },
     errorBlock("stat " + kBackup + "/a.eml: device error"),
     {{"a.eml", kMessage}},
     1},
    {"the backup folder's query fails for another reason: not made, the move goes on",
     [](sys::FakeSystem& fs) {
       // Only a clear "not found" makes the folder; a failed query counts as present, so nothing
       // is logged for it and the rename succeeds.
       backupFolder(fs);
       fs.fail(Op::query, kBackup);
     },
     kMoved,
     {{kBackup + "/a.eml", kMessage}}},
    {"a file put at the backup path after the query is never replaced",
     [](sys::FakeSystem& fs) {
       // The query still sees a free name, so here the rename itself has to refuse to replace the
       // file.
       backupFolder(fs);
       fs.race(Op::renameNoReplace, "a.eml", [&fs] { fs.addFile(kBackup + "/a.eml", "theirs"); });
     },
     refused("entry exists") + kMoved,
     {{"a.eml", kMessage}, {kBackup + "/a.eml", "theirs"}},
     1},
    {"the message went away before its move",
     [](sys::FakeSystem& fs) {
       // Acts after the open, since the file must have been read first. The name is gone when
       // mMove looks again, so neither count goes up.
       backupFolder(fs);
       fs.remove("a.eml");
     },
     errorBlock("stat a.eml: no such entry"),
     {},
     0,
     0,
     true},
    {"the message was saved over after it was read: nothing moved, it stays, told as changed",
     [](sys::FakeSystem& fs) {
       backupFolder(fs);
       // Removing before adding makes it another file under the same name; the next row keeps the
       // file and only changes its bytes, which gives a different message.
       fs.race(Op::unchanged, "a.eml", [&fs] {
         fs.remove("a.eml");
         fs.addFile("a.eml", "theirs");
       });
     },
     errorBlock("stat a.eml: another file took its name while it was filed"),
     {{"a.eml", "theirs"}},
     0,
     1},
    {"the message was written to after it was read: nothing moved, told as changed",
     [](sys::FakeSystem& fs) {
       backupFolder(fs);
       fs.race(Op::unchanged, "a.eml", [&fs] { fs.addFile("a.eml", kMessage + "more"); });
     },
     errorBlock("stat a.eml: it was written to while it was filed"),
     {{"a.eml", kMessage + "more"}},
     0,
     1},
    {"the backup folder was made meanwhile: no failure",
     [](sys::FakeSystem& fs) { fs.race(Op::makeDir, kBackup, [&fs] { fs.addFolder(kBackup); }); },
     kMade + kMoved,
     {{kBackup + "/a.eml", kMessage}}},
    {"a folder named like a message moves with its content",
     [](sys::FakeSystem& fs) {
       fs.remove("a.eml");
       fs.addFile("a.eml/inner.eml", "inner");
     },
     kMade + kMoved,
     {{kBackup + "/a.eml/inner.eml", "inner"}}},
};

TEST(MoveStep, LogsAndMovesEachCase) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    // Faults and races set here are already in force when the message is opened.
    if (c.arrange && !c.afterOpen) c.arrange(fs);
    postvane::Message message = opened(fs, "a.eml");
    if (c.arrange && c.afterOpen) c.arrange(fs);
    postvane::Run run(fs);
    run.mFld = kBackup;
    postvane::mMove(run, message);
    EXPECT_EQ(fs.fileBytes("Postvane.log"), c.log);
    // Only files are compared, so the folder standing at the backup path in one row does not
    // appear in its expected list.
    EXPECT_EQ(filesBesideTheLog(fs), c.files);
    EXPECT_EQ(run.kept.count, c.kept);
    EXPECT_EQ(run.changed.count, c.changed);
    EXPECT_EQ(fs.stderrText(), "");
  }
}

// The backup folder is queried anew on every call, so one that cannot be
// made is reported on each; nothing is ever renamed over an entry.
TEST(MoveStep, ABackupFolderThatCannotBeMadeIsToldOnEveryCall) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.addFile("b.eml", "b");
  // Set without a call number, the fault meets both attempts.
  fs.fail(Op::makeDir, kBackup);
  postvane::Message a = opened(fs, "a.eml"), b = opened(fs, "b.eml");
  postvane::Run run(fs);
  run.mFld = kBackup;
  postvane::mMove(run, a);
  postvane::mMove(run, b);
  const std::string notMade = errorBlock("mkdir " + kBackup + ": injected failure") + kMade;
  EXPECT_EQ(fs.fileBytes("Postvane.log"),
            notMade + refused("no such entry") + kMoved + notMade +
                errorBlock("rename b.eml " + kBackup + "/b.eml: no such entry") +
                "File Moved: b.eml\r\n");
  EXPECT_EQ(filesBesideTheLog(fs), (Files{{"a.eml", kMessage}, {"b.eml", "b"}}));
  // Two attempts prove that the first failure is not remembered.
  EXPECT_EQ(fs.pathsOf(Op::makeDir), (std::vector<std::string>{kBackup, kBackup}));
}

}  // namespace
