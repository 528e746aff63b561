// The move of each message into the day's backup folder: what moves, and
// that the move never replaces or follows what stands at the backup path,
// also where the file system lacks the means the move prefers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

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
    // Each move's rename, and a.eml's link where links are refused.
    EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), noLinks ? 3 : 2)
        << "the injection missed";
  }
}

}  // namespace
