// Failures that a run survives but must not keep from its user: a folder it
// cannot list, and messages it had to leave behind. Standard error says so
// beside the summary, and the log says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::kFeb2;
using e2e::kJan13;
using e2e::mail;

// What a run in a folder it cannot list leaves: an empty run whose log
// holds the reason right after the start banner, and one line about it,
// after the `notes` that stand before it.
void expectEmptyRunFor(const e2e::RunResult& r, const std::string& failure,
                       const std::string& reason, const std::string& notes = "") {
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended),
                            e2e::framedLog(e2e::errorBlock(failure), 0, 0)));
  EXPECT_EQ(r.stderrBytes,
            notes + "postvane: cannot list the folder: " + reason + "\n" + e2e::consoleText({}, 0));
}

// Runs in `dir` with the first open below `folder` (by the folder's path,
// which strace selects on) failed with `error`, and checks the run against
// `expected` once the trace shows that the failure was injected; gives back
// the trace of the opens there.
std::string checkRunWithFirstOpenFailed(const e2e::Scratch& dir, const std::string& folder,
                                        const std::string& error,
                                        const e2e::ExpectedRun& expected) {
  e2e::Scratch traces;
  std::string trace = traces.at("trace");
  e2e::RunResult r =
      dir.run(e2e::underStrace({"--quiet=all", "-o", trace, "-e", "trace=openat", "-e",
                                "inject=openat:error=" + error + ":when=1", "-P", dir.at(folder)}));
  std::string traced = traces.read("trace");
  if (e2e::tamperedCalls(traced) != 1) {
    ADD_FAILURE() << "the first open below " << folder << " was not failed:\n" << traced;
    return traced;
  }
  expected.check(dir, r);
  return traced;
}

TEST(UnlistableFolder, NoReadRightMakesAnEmptyRunThatSaysWhy) {
  E2E_REQUIRE_RESTRICTED_RUN();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  e2e::RunOptions options = e2e::restrictedRun(dir);
  e2e::Tree before = dir.tree();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
  e2e::RunResult r = dir.run(options);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Not even locked: the folder cannot be opened for reading, which the
  // lock needs as much as the listing.
  expectEmptyRunFor(r, "open ./: Permission denied", "Permission denied",
                    "postvane: cannot lock this folder: Permission denied; going on without the "
                    "lock\n");
  EXPECT_EQ(dir.files(), before);
}

// The first batch of names arrives, the next read fails: the names already
// read are dropped too, so nothing is handled.
TEST(UnlistableFolder, EnumerationFailingPartWayDropsWhatWasRead) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir, traces;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan", kFeb2));
  e2e::Tree before = dir.tree();
  std::string trace = traces.at("trace");
  e2e::RunResult r = dir.run(e2e::underStrace({"--quiet=all", "-o", trace, "-e", "trace=getdents64",
                                               "-e", "inject=getdents64:error=EIO:when=2"}));
  ASSERT_EQ(e2e::tamperedCalls(traces.read("trace")), 1)
      << "the second read of the folder was not failed:\n"
      << traces.read("trace");
  expectEmptyRunFor(r, "read ./: Input/output error", "Input/output error");
  EXPECT_EQ(dir.files(), before);
}

// One of two renames refused: both count as handled in the summary, the
// copies of the one that stays are taken back, and the line after the
// summary says that it stays and why.
TEST(MessagesLeftBehind, FailedMoveIsToldAfterTheSummary) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan", kFeb2));
  e2e::ExpectedRun expected;
  expected.startFrom(dir).log(e2e::getFileLine("a.eml") +
                              e2e::readingLines("anna.berg", "bo.lind", kJan13));
  expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
  expected.move("a.eml", "rename a.eml " + expected.backedUp("a.eml") + ": Permission denied");
  expected.message("b.eml", "cleo", "dan", kFeb2);
  e2e::RunResult r =
      dir.run(e2e::underStrace({"--quiet=all", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                "inject=renameat2:error=EACCES", "-P", "a.eml"}));
  expected.check(dir, r);
  EXPECT_NE(
      r.stderrBytes.find("\nFinished: 2 Email Moved!\npostvane: 1 message(s) could not be "
                         "filed and stay in this folder (a.eml " +
                         expected.backedUp("a.eml") + ": Permission denied); see Postvane.log\n"),
      std::string::npos)
      << r.stderrBytes;
}

// The backup test's look fails with an I/O error for one message: it is held
// back, as it cannot be proved new; the log says why and standard error
// says once that the backup folder could not be looked into.
TEST(MessagesHeldBack, FailedBackupTestIsLoggedAndTold) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan", kFeb2));
  e2e::ExpectedRun expected;
  dir.makeDir(expected.backup());
  expected.startFrom(dir)
      .unlooked("a.eml", "Input/output error")
      .message("b.eml", "cleo", "dan", kFeb2);
  checkRunWithFirstOpenFailed(dir, expected.backup(), "EIO", expected);
}

// The look at the backup path before the move fails (an I/O error): the
// message stays, the log says why, and it is told as left behind.
TEST(MessagesLeftBehind, FailedLookAtMoveTimeIsLogged) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  e2e::ExpectedRun expected;
  const std::string backupPath = expected.backedUp("a.eml");
  expected.startFrom(dir).log(e2e::getFileLine("a.eml") +
                              e2e::readingLines("anna.berg", "bo.lind", kJan13));
  expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
  expected.moveUnlooked("a.eml", "stat " + backupPath + ": Input/output error");
  // The backup folder does not stand yet at the backup test; the move makes
  // it, and its look at the path is the first call on the folder's
  // descriptor.
  checkRunWithFirstOpenFailed(dir, expected.backup(), "EIO", expected);
}

// An address folder found missing, but made by another program before this
// run makes it: the creation's "exists" is no failure, and the folder is
// neither announced nor counted as made by this run.
TEST(FolderMadeMeanwhile, IsNoFailureAndIsNotCounted) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  e2e::ExpectedRun expected;
  dir.makeDir(expected.root());
  dir.makeDir(expected.root() + "/bo.lind");
  dir.makeDir(expected.root() + "/anna.berg");
  expected.startFrom(dir).log(e2e::getFileLine("a.eml") +
                              e2e::readingLines("anna.berg", "bo.lind", kJan13) +
                              e2e::folderMadeLine("bo.lind"));
  expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
  expected.move("a.eml");
  // The first look inside the sorting root is the one at the recipient's
  // folder: it is told that nothing stands there.
  std::string trace = checkRunWithFirstOpenFailed(dir, expected.root(), "ENOENT", expected);
  EXPECT_NE(trace.find("\"bo.lind\""), std::string::npos) << trace;
}

// The log reaches the file-size limit part-way through a text: the write is
// continued until the limit refuses it, so the log holds exactly what fits;
// the failure is told once on standard error, and the run files every
// message all the same.
TEST(LogThatCannotBeWritten, FileSizeLimitIsToldOnceAndTheRunGoesOn) {
  E2E_REQUIRE_POSIX_BINARY("a file-size limit (RLIMIT_FSIZE)");
  constexpr unsigned long kLimit = 300;
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan", kFeb2));
  e2e::ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.message("b.eml", "cleo", "dan", kFeb2);
  e2e::RunOptions options;
  options.fileSizeLimit = kLimit;
  e2e::RunResult r = dir.run(options);

  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.logAppended.size(), kLimit);
  // The start banner's time, 19 characters, is masked as "<time>".
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended),
                            expected.logText().substr(0, kLimit - 19 + 6)));
  const std::string told = "postvane: cannot write Postvane.log: File too large\n";
  std::string console = r.stderrBytes;
  std::size_t at = console.find(told);
  ASSERT_NE(at, std::string::npos) << console;
  console.erase(at, told.size());
  EXPECT_EQ(console, expected.console());
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files()));
}

}  // namespace
