// The move of each message into the day's backup folder: what moves, and
// that the move never replaces or follows what stands at the backup path,
// also where the file system lacks the means the move prefers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::kJan13;
using e2e::mail;

// A folder named like a message is handed on like one: reading it fails at
// once, each copy is an empty file, and the folder moves with its content.
TEST(Moves, SubFolderNamedLikeAMessageMovesWithItsContent) {
  e2e::Scratch dir;
  dir.makeDir("x.eml");
  dir.makeDir("x.eml/deep");
  dir.write("x.eml/inner", "inner bytes\r\n");
  dir.write("x.eml/deep/y.eml", mail("anna.berg", "bo.lind"));
  e2e::ExpectedRun expected;
  expected.startFrom(dir).unreadable("x.eml", "read x.eml: Is a directory");
  expected.check(dir, dir.run());
}

// The backup path made to look free to both existence queries, with a file
// standing there: the rename must refuse, with the flag and, where a file
// system refuses the flag, with the link that replaces it.
TEST(Moves, RenameNeverReplacesWhatStandsAtTheBackupPath) {
  E2E_REQUIRE_STRACE();
  for (bool withoutFlag : {false, true}) {
    SCOPED_TRACE(withoutFlag ? "file system refuses the flag" : "rename with the flag");
    e2e::Scratch dir;
    e2e::ExpectedRun expected;
    dir.makeDir(expected.backup());
    dir.write(expected.backedUp("a.eml"), "the earlier a.eml");
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    // The backup path is queried by opening it as a folder, relative to the
    // backup folder's descriptor, and renamed into that descriptor: strace
    // selects the calls on a folder's descriptor by the folder's path.
    e2e::Scratch traceDir;
    std::vector<std::string> words = {"--quiet=all",
                                      "-o",
                                      traceDir.at("trace"),
                                      "-e",
                                      "trace=openat,renameat2",
                                      "-e",
                                      "inject=openat:error=ENOENT",
                                      "-P",
                                      dir.at(expected.backup())};
    if (withoutFlag) words.insert(words.end(), {"-e", "inject=renameat2:error=EINVAL"});
    expected.startFrom(dir).log(e2e::getFileLine("a.eml") +
                                e2e::readingLines("anna.berg", "bo.lind", kJan13));
    expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
    expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
    expected.move("a.eml", "rename a.eml " + expected.backedUp("a.eml") + ": File exists");
    expected.check(dir, dir.run(e2e::underStrace(words)));
    // Both queries of the backup path, and the rename where it is refused.
    EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), withoutFlag ? 3 : 2)
        << "the injection missed";
  }
}

// Where the file system refuses the no-replace flag, a file is linked and
// unlinked, or renamed after a fresh look where hard links are refused too,
// and a folder is renamed: all still end in the backup folder, and each
// plain rename is logged as made without the no-replace guarantee.
TEST(Moves, MoveWorksWhereTheFileSystemRefusesTheFlag) {
  E2E_REQUIRE_STRACE();
  for (bool noLinks : {false, true}) {
    SCOPED_TRACE(noLinks ? "no hard links either" : "hard links");
    e2e::Scratch dir;
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    dir.makeDir("x.eml");
    dir.write("x.eml/inner", "inner bytes");
    e2e::Scratch traceDir;
    std::vector<std::string> words = {"--quiet=all",
                                      "-o",
                                      traceDir.at("trace"),
                                      "-e",
                                      "trace=renameat2,?link,linkat",
                                      "-e",
                                      "inject=renameat2:error=EINVAL"};
    if (noLinks) words.insert(words.end(), {"-e", "inject=?link,linkat:error=EPERM"});
    e2e::ExpectedRun expected;
    expected.startFrom(dir).plainRenames(noLinks).message("a.eml", "anna.berg", "bo.lind");
    expected.unreadable("x.eml", "read x.eml: Is a directory");
    expected.check(dir, dir.run(e2e::underStrace(words)));
    // Each move's rename, and a.eml's link where links are refused; there
    // the first copy's link, its temporary name's rename and link too,
    // after which the file system's copies are made at their names.
    EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), noLinks ? 6 : 2)
        << "the injection missed";
  }
}

// --- the moves without the no-replace flag, under another program's hand -------

const std::string kTookTheName =
    "another file took the name during the move and stays there; the message is in the backup "
    "folder";

// The words for strace that refuse the no-replace flag, and links too with
// `links` set to the refusal; `calls` are traced besides, and `more` adds
// injections of its own.
std::vector<std::string> withoutTheFlag(const std::string& trace, const std::string& links,
                                        const std::string& calls,
                                        const std::vector<std::string>& more) {
  std::vector<std::string> words = {"-f", "-qq",
                                    "-o", trace,
                                    "-e", "trace=renameat2,linkat" + calls,
                                    "-e", "inject=renameat2:error=EINVAL"};
  if (!links.empty()) words.insert(words.end(), {"-e", "inject=linkat:error=" + links});
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// A mail program saves a newer a.eml over the message (a rename) right after
// the run linked the message into the backup folder: the newer file keeps
// its name and its bytes, the message is in the backup folder, and the log
// says why both stay.
TEST(MovesUnderAnotherProgram, AFileSavedOverTheMessageAfterItsLinkIsNeverRemoved) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir, traces;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  const std::string newer = "the newer a.eml\r\n";
  dir.write("newer.tmp", newer);
  e2e::ExpectedRun expected;
  expected.startFrom(dir).log(e2e::getFileLine("a.eml") +
                              e2e::readingLines("anna.berg", "bo.lind", kJan13));
  expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
  std::string moved = expected.backedUp("a.eml");
  // The file that was read stands in the backup folder: the move is made,
  // and its copies stay.
  expected.movedWhileSavedOver("a.eml", "rename a.eml " + moved + ": " + kTookTheName);
  expected.files()["a.eml"] = newer;
  expected.files().erase("newer.tmp");
  // The move's link (after the two copies' links) stays held for 1.5 s
  // before the run looks at the old name again.
  std::vector<std::string> words =
      withoutTheFlag(traces.at("trace"), "", "", {"-e", "inject=linkat:delay_exit=1500000:when=3"});
  std::atomic<bool> done = false, saved = false;
  std::thread mailProgram([&] {
    while (!done && !dir.exists(moved)) std::this_thread::yield();
    if (!done) saved = ::rename(dir.at("newer.tmp").c_str(), dir.at("a.eml").c_str()) == 0;
  });
  e2e::RunResult r = dir.run(e2e::underStrace(words));
  done = true;
  mailProgram.join();
  ASSERT_TRUE(saved) << "the newer file was not saved while the run held the link";
  EXPECT_EQ(e2e::tamperedCalls(traces.read("trace")), 2) << "the injections missed";
  expected.check(dir, r);
}

// Where links are refused too (EPERM, EOPNOTSUPP, or ENOSYS), the message is
// renamed after a fresh look at the backup path. A file that another program
// puts there while the look is held may come before the look, and then
// nothing is moved, or after it, and then it is replaced: either way the log
// says so, and no file is replaced unlogged.
TEST(MovesUnderAnotherProgram, APlainRenameIsToldAndNeverReplacesUnlogged) {
  E2E_REQUIRE_STRACE();
  for (const char* refusal : {"EPERM", "ENOSYS"}) {
    SCOPED_TRACE(std::string("links refused with ") + refusal);
    e2e::Scratch dir, traces;
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    e2e::ExpectedRun expected;
    dir.makeDir(expected.backup());
    std::string moved = expected.backedUp("a.eml");
    // On the backup folder's descriptor: its look when it is opened, then
    // the look at the backup path before the plain rename, held for 1.5 s.
    std::vector<std::string> words = withoutTheFlag(
        traces.at("trace"), refusal, ",newfstatat",
        {"-P", dir.at(expected.backup()), "-e", "inject=newfstatat:delay_exit=1500000:when=2"});
    std::atomic<bool> done = false, planted = false;
    std::thread other([&] {
      // The message is held as itself (O_PATH, where its reading holds it
      // open for reading) from before the link to after the rename: the
      // look lies in between.
      while (!done && !e2e::someProcessHolds(dir.at("a.eml"), O_PATH)) {
        std::this_thread::yield();
      }
      if (!done) {
        dir.write(expected.backup() + "/planted.tmp", "another program's a.eml");
        planted = ::rename(dir.at(expected.backup() + "/planted.tmp").c_str(),
                           dir.at(moved).c_str()) == 0;
      }
    });
    e2e::RunResult r = dir.run(e2e::underStrace(words));
    done = true;
    other.join();
    ASSERT_TRUE(planted) << "nothing was put at the backup path during the move";
    EXPECT_TRUE(e2e::holds(traces.read("trace"), "(DELAYED)")) << "the look was not held";
    EXPECT_EQ(r.exitCode, 0);
    bool replaced = !dir.exists("a.eml");
    std::cout << "the other program's file came " << (replaced ? "after" : "before")
              << " the look\n";
    if (replaced) {
      EXPECT_EQ(dir.read(moved), mail("anna.berg", "bo.lind"));
      EXPECT_TRUE(e2e::holds(r.logAppended,
                             e2e::errorBlock("rename a.eml " + moved + ": " + e2e::kPlainRename)))
          << r.logAppended;
    } else {
      EXPECT_EQ(dir.read(moved), "another program's a.eml");
      EXPECT_TRUE(
          e2e::holds(r.logAppended, e2e::errorBlock("rename a.eml " + moved + ": File exists")))
          << r.logAppended;
    }
  }
}

// A run killed between the link and the removal of the old name leaves the
// message under both names, one file; the next run finishes that move: it
// removes the old name and logs the move, and copies nothing again.
TEST(MovesUnderAnotherProgram, AMoveCutShortAfterItsLinkIsFinishedByTheNextRun) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir, traces;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  e2e::ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  std::vector<std::string> words =
      withoutTheFlag(traces.at("trace"), "", ",unlinkat", {"-e", "inject=unlinkat:signal=KILL"});
  e2e::RunResult killed = dir.run(e2e::underStrace(words));
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL);
  ASSERT_TRUE(dir.exists("a.eml"));
  ASSERT_EQ(dir.read(expected.backedUp("a.eml")), dir.read("a.eml"));

  e2e::Tree before = dir.files();
  before.erase("a.eml");
  e2e::RunResult next = dir.run();
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(e2e::maskBanners(next.logAppended),
            e2e::framedLog(e2e::getFileLine("a.eml") + e2e::movedLine("a.eml"), 0, 1));
  EXPECT_EQ(next.stderrBytes, e2e::consoleText({}, 1));
  EXPECT_TRUE(e2e::sameTree(dir.files(), before));
}

}  // namespace
