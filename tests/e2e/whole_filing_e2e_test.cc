// A message is filed whole or not at all: its two copies stand whole and it
// is moved, or nothing of it changes (its copies are taken back, it stays
// for the next run), and every message that was not filed is told at the
// end of standard error with its count, its fate and the first reason.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::copiedLine;
using e2e::errorBlock;
using e2e::getFileLine;
using e2e::kJan13;
using e2e::mail;
using e2e::readingLines;

const std::string kMissing = ": No such file or directory";

// The start of a road: "Get File: " and the reading.
void reads(e2e::ExpectedRun& expected, const std::string& name, const std::string& from,
           const std::string& to) {
  expected.log(getFileLine(name) + readingLines(from, to, kJan13));
}

std::string bodyOf(std::size_t size) {
  std::string body;
  for (int line = 1; body.size() < size; ++line) body += "line " + std::to_string(line) + "\r\n";
  body.resize(size);
  return body;
}

// --- rights -------------------------------------------------------------------

class WholeFilingRights : public ::testing::Test {
 protected:
  void SetUp() override { E2E_REQUIRE_RESTRICTED_RUN(); }
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
};

// A sorting root that may not be written: no copy can be made, so no
// message is moved, and the end says why; once the right is back, the next
// run files every message from the start, with no twin.
TEST_F(WholeFilingRights, SortingRootWithoutWriteRightFilesNothing) {
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    dir.write(name, mail("anna.berg", "bo.lind", kJan13, std::string(name) + "\r\n"));
  }
  dir.makeDir(expected.root());
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at(expected.root()).c_str(), 0555), 0);
  expected.startFrom(dir).foldersCannotBeMade(expected.root(), "Permission denied");
  for (const char* name : {"a.eml", "b.eml", "c.eml"}) {
    reads(expected, name, "anna.berg", "bo.lind");
    for (const auto& [address, side] : {std::pair{"bo.lind", "-R"}, std::pair{"anna.berg", "-S"}}) {
      std::string copy = kJan13.stamp + side;
      expected.copy(name, address, copy, "open " + expected.in(address, copy + ".eml") + kMissing);
    }
    expected.move(name);
  }
  e2e::RunResult r = dir.run(as);
  expected.check(dir, r);
  EXPECT_EQ(r.stderrBytes,
            "\nFinished: 3 Email Moved!\npostvane: 3 message(s) could not be filed "
            "and stay in this folder (" +
                expected.root() + "/bo.lind: Permission denied); see Postvane.log\n");

  ASSERT_EQ(::chmod(dir.at(expected.root()).c_str(), 0755), 0);
  expected = e2e::ExpectedRun();
  expected.nextRun(dir);
  for (const char* name : {"a.eml", "b.eml", "c.eml"})
    expected.message(name, "anna.berg", "bo.lind");
  expected.check(dir, dir.run(as));
}

// A backup folder that may not be written: the move fails after both copies
// were made, so both are taken back and the message stays; the next run,
// once the right is back, files it under the same names.
TEST_F(WholeFilingRights, FailedMoveTakesBothCopiesBack) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.makeDir(expected.backup());
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at(expected.backup()).c_str(), 0555), 0);
  expected.startFrom(dir);
  reads(expected, "a.eml", "anna.berg", "bo.lind");
  expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S");
  expected.move("a.eml", "rename a.eml " + expected.backedUp("a.eml") + ": Permission denied");
  expected.check(dir, dir.run(as));
  EXPECT_TRUE(
      e2e::holds(expected.logText(),
                 e2e::takenBackLine(expected.in("bo.lind", kJan13.stamp + "-R.eml")) +
                     e2e::takenBackLine(expected.in("anna.berg", kJan13.stamp + "-S.eml"))));

  ASSERT_EQ(::chmod(dir.at(expected.backup()).c_str(), 0755), 0);
  expected.nextRun(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.check(dir, dir.run(as));
}

// A message that cannot be opened makes no folder, neither the sorting root
// nor its NotFound folder, and announces none; its error blocks and its
// "File Copied: " lines stay, and it stays for the next run.
TEST_F(WholeFilingRights, UnopenableMessageMakesNoFolder) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.at("a.eml").c_str(), 0), 0);
  expected.startFrom(dir).unopened("a.eml", "open a.eml: Permission denied");
  e2e::RunResult r = dir.run(as);
  expected.check(dir, r);
  EXPECT_FALSE(dir.exists(expected.root()));
  EXPECT_FALSE(e2e::holds(r.logAppended, "Make "));
  EXPECT_EQ(r.stderrBytes,
            "\nFinished: 1 Email Moved!\npostvane: 1 message(s) could not be filed "
            "and stay in this folder (a.eml: Permission denied); see Postvane.log\n");
}

// In a folder that may not be written, the end lines point to the log only
// where it was written; otherwise they give the reason alone.
TEST_F(WholeFilingRights, ReadOnlyWorkingFolderEndLinesPointToALogThatWasWritten) {
  e2e::Mailbox box = e2e::smallMailbox();
  for (bool logPresent : {false, true}) {
    SCOPED_TRACE(logPresent ? "with a writable log" : "without a log");
    e2e::Scratch scratch;
    e2e::place(scratch, box);
    if (logPresent) scratch.write("Postvane.log", "");
    e2e::RunOptions options = e2e::restrictedRun(scratch);
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0555), 0);
    e2e::RunResult r = scratch.run(options);
    std::string noLog =
        logPresent ? "" : "postvane: cannot write Postvane.log: Permission denied\n";
    EXPECT_EQ(r.stderrBytes, noLog +
                                 "\nFinished: 2 Email Moved!\npostvane: 2 message(s) could not "
                                 "be filed and stay in this folder (" +
                                 e2e::rootName() + ": Permission denied)" +
                                 (logPresent ? "; see Postvane.log" : "") + "\n");
    e2e::expectNoMessageLost(scratch.tree(), box);
  }
}

// --- a full disk, a file-size limit ------------------------------------------

// A tmpfs of its own, mounted for one test and unmounted after it.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& options) {
    if (::geteuid() != 0) {
      why_ = "mounting a small tmpfs needs root";
      return;
    }
    point_ = outer_.at("disk");
    outer_.makeDir("disk");
    if (::mount("tmpfs", point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mounting a small tmpfs is refused here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (why_.empty()) ::umount2(point_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& why() const { return why_; }
  const std::string& path() const { return point_; }
  // No more inodes than stand now.
  bool fillInodes() const {
    struct statvfs st;
    if (::statvfs(point_.c_str(), &st) != 0) return false;
    std::string used = "nr_inodes=" + std::to_string(st.f_files - st.f_ffree);
    return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT, used.c_str()) == 0;
  }

 private:
  support::Scratch outer_;
  std::string point_, why_;
};

// A 150 KB message on a 256 KiB disk: neither copy fits, so neither stands
// and the message stays; the same where no inode is left for a copy.
TEST(WholeFilingDisk, FullDiskLeavesTheMessageWithNoCopy) {
  for (bool inodes : {false, true}) {
    SCOPED_TRACE(inodes ? "out of inodes" : "out of space");
    SmallDisk disk(inodes ? "size=4m" : "size=256k");
    if (!disk.why().empty()) GTEST_SKIP() << disk.why();
    e2e::Scratch dir(disk.path());
    e2e::ExpectedRun expected;
    dir.write("a.eml", mail("anna.berg", "bo.lind", kJan13, bodyOf(150000)));
    dir.write("Postvane.log", "");
    if (inodes) {
      for (const std::string& folder : {expected.root(), expected.root() + "/bo.lind",
                                        expected.root() + "/anna.berg", expected.backup()}) {
        dir.makeDir(folder);
      }
      ASSERT_TRUE(disk.fillInodes()) << std::strerror(errno);
    }
    expected.startFrom(dir);
    reads(expected, "a.eml", "anna.berg", "bo.lind");
    for (const auto& [address, side] : {std::pair{"bo.lind", "-R"}, std::pair{"anna.berg", "-S"}}) {
      std::string copy = expected.in(address, kJan13.stamp + side + ".eml");
      std::string failure = (inodes ? "open " : "write ") + copy + ": No space left on device";
      expected.copy("a.eml", address, kJan13.stamp + side, failure);
    }
    expected.move("a.eml");
    e2e::RunResult r = dir.run();
    expected.check(dir, r);
    EXPECT_TRUE(e2e::holds(r.stderrBytes,
                           "postvane: 1 message(s) could not be filed and stay in "
                           "this folder (" +
                               expected.in("bo.lind", kJan13.stamp + "-R.eml") +
                               ": No space left on device); see Postvane.log\n"));
  }
}

// Under a file-size limit smaller than a message, each of its copies is
// cut at the limit: neither is named, the message stays, and a message that
// fits is filed as usual.
TEST(WholeFilingDisk, FileSizeLimitNamesNoCutCopy) {
  E2E_REQUIRE_POSIX_BINARY("a file-size limit (RLIMIT_FSIZE)");
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  dir.write("a.eml", mail("anna.berg", "bo.lind", kJan13, bodyOf(10000)));
  dir.write("b.eml", mail("cleo", "dan"));
  expected.startFrom(dir);
  reads(expected, "a.eml", "anna.berg", "bo.lind");
  for (const auto& [address, side] : {std::pair{"bo.lind", "-R"}, std::pair{"anna.berg", "-S"}}) {
    std::string copy = expected.in(address, kJan13.stamp + side + ".eml");
    expected.copy("a.eml", address, kJan13.stamp + side, "write " + copy + ": File too large");
  }
  expected.move("a.eml").message("b.eml", "cleo", "dan");
  e2e::RunOptions options;
  options.fileSizeLimit = 4096;
  expected.check(dir, dir.run(options));
}

// --- a message changed while it is filed ---------------------------------------

// The name of the n-th of the messages that fill standard error; built by
// appends, which GCC 12 does not warn about falsely in a release build
// (-Wrestrict, GCC bug 105329).
std::string fillerName(int n) {
  std::string name = "m";
  name.append(std::to_string(10 + n)).append(".eml");
  return name;
}

// 56 bytes: with "Email: " and the line feed, a console line of 64 bytes,
// which divides a page.
std::string longAddress(char side, int n) {
  std::string address = std::string(1, side) + std::to_string(100 + n);
  address.resize(56, 'x');
  return address;
}

struct ChangeCase {
  const char* name;
  bool link;  // z.eml is the user's own link to store/z.eml
  // What another program does to the folder between z.eml's copies.
  std::function<void(const e2e::Scratch&)> change;
  const std::string& what;
};

const ChangeCase kChanges[] = {
    {"SavedOver", false,
     [](const e2e::Scratch& dir) {
       dir.write("z.new", "From: theirs\r\n");
       ASSERT_EQ(::rename(dir.at("z.new").c_str(), dir.at("z.eml").c_str()), 0);
     },
     e2e::kReplacedWhileFiled},
    {"StillBeingWritten", false,
     [](const e2e::Scratch& dir) { dir.write("z.eml", dir.read("z.eml") + "more\r\n"); },
     e2e::kWrittenWhileFiled},
    {"OwnLinkPointedElsewhere", true,
     [](const e2e::Scratch& dir) {
       ASSERT_EQ(::unlink(dir.at("z.eml").c_str()), 0);
       ASSERT_EQ(::symlink("store/y.eml", dir.at("z.eml").c_str()), 0);
     },
     e2e::kReplacedWhileFiled},
    {"OwnLinksTargetStillBeingWritten", true,
     [](const e2e::Scratch& dir) {
       dir.write("store/z.eml", dir.read("store/z.eml") + "more\r\n");
     },
     e2e::kWrittenWhileFiled},
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
  *out << c.name;
}

class WholeFilingChange : public ::testing::TestWithParam<ChangeCase> {};

// 32 messages fill standard error with 64 "Email: " lines, so the run stands
// still at z.eml's next one: after its recipient's copy, before its
// sender's. The change made there keeps z.eml from being filed: both its
// copies are taken back and it stays, whatever now stands at its name.
TEST_P(WholeFilingChange, MessageChangedBetweenItsCopiesAndItsMoveIsNotFiled) {
  E2E_REQUIRE_POSIX_BINARY("the run's wait in a write, read from /proc");
  const ChangeCase& c = GetParam();
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  for (int n = 0; n < 32; ++n) {
    dir.write(fillerName(n), mail(longAddress('s', n), longAddress('r', n)));
  }
  std::string z = mail("anna", "bo", kJan13, "the message as it was read\r\n");
  if (c.link) {
    dir.makeDir("store");
    dir.write("store/z.eml", z);
    dir.write("store/y.eml", "From: another\r\n");
    ASSERT_EQ(::symlink("store/z.eml", dir.at("z.eml").c_str()), 0);
  } else {
    dir.write("z.eml", z);
  }
  dir.makeDir(expected.root());
  dir.makeDir(expected.root() + "/bo");
  expected.startFrom(dir);
  if (c.link) expected.files()["z.eml"] = z;  // the model copies what the link leads to
  for (int n = 0; n < 32; ++n) {
    expected.message(fillerName(n), longAddress('s', n), longAddress('r', n));
  }
  reads(expected, "z.eml", "anna", "bo");
  expected.copy("z.eml", "bo", kJan13.stamp + "-R").copy("z.eml", "anna", kJan13.stamp + "-S");
  expected.changed("z.eml", c.what);

  e2e::RunOptions options;
  bool changed = false;
  options.whenStderrFull = [&] {
    c.change(dir);
    changed = true;
  };
  e2e::RunResult r = dir.run(options);
  ASSERT_TRUE(changed) << "standard error never filled";
  expected.files() = dir.files();  // what the change left, checked below
  expected.check(dir, r);
  e2e::Tree tree = dir.files();
  EXPECT_EQ(tree.count(expected.in("bo", kJan13.stamp + "-R.eml")), 0u);
  EXPECT_EQ(tree.count(expected.in("anna", kJan13.stamp + "-S.eml")), 0u);
  EXPECT_EQ(tree.count(expected.backedUp("z.eml")), 0u);
  EXPECT_EQ(tree.count("z.eml"), 1u);
  EXPECT_EQ(tree.count(expected.backedUp("m41.eml")), 1u);
  EXPECT_TRUE(e2e::holds(r.stderrBytes,
                         "\nFinished: 33 Email Moved!\npostvane: 1 message(s) "
                         "changed while they were filed and stay in this folder "
                         "(z.eml: " +
                             c.what + "); see Postvane.log\n"));
}

INSTANTIATE_TEST_SUITE_P(Changes, WholeFilingChange, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// --- names the file system refuses ----------------------------------------------

// A copy refused for its name would be refused on every run: the message is
// filed with its other copy and moved, and the end tells so.
TEST(WholeFilingNames, AddressLongerThanANameIsFiledWithItsOtherCopy) {
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  std::string address(300, 'a');
  dir.write("a.eml", mail("anna.berg", address));
  expected.startFrom(dir);
  reads(expected, "a.eml", "anna.berg", address);
  std::string copy = expected.in(address, kJan13.stamp + "-R.eml");
  expected.refusedCopy("a.eml", address, kJan13.stamp + "-R",
                       "open " + copy + ": File name too long");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S").move("a.eml");
  e2e::RunResult r = dir.run();
  expected.check(dir, r);
  EXPECT_EQ(r.stderrBytes,
            "Email: anna.berg\n\nFinished: 1 Email Moved!\npostvane: 1 message(s) "
            "were filed without a copy whose name the file system refuses (" +
                copy + ": File name too long); see Postvane.log\n");
}

// --- a copy whose close fails -----------------------------------------------------

// A close that fails (EIO, as NFS reports a write-back that was lost) says
// that the copy may not be whole: the message is not filed, the copy that
// stands under its name by then and the other copy are taken back.
TEST(WholeFilingClose, FailedCloseOfACopyTakesTheCopiesBack) {
  E2E_REQUIRE_STRACE();
  e2e::Mailbox box = {e2e::makeMessage("a.eml", "anna.berg", "bo.lind", 1421144000, 200)};
  std::string copyFolder;
  std::optional<e2e::Call> close;
  {
    e2e::Scratch traced;
    e2e::place(traced, box);
    copyFolder = traced.path() + "/" + e2e::rootName() + "/bo.lind/";
    for (const e2e::Call& call : e2e::traceCalls(traced)) {
      if (call.name == "close" && e2e::descriptorPath(call.line).rfind(copyFolder, 0) == 0) {
        close = call;
        break;
      }
    }
  }
  ASSERT_TRUE(close) << "no close of a copy in " << copyFolder;
  e2e::Scratch dir;
  e2e::place(dir, box);
  e2e::Scratch traceDir;
  e2e::RunResult r = dir.run(e2e::injecting(*close, "error=EIO", traceDir.at("trace")));
  EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), 1) << "the injection missed";
  std::string copyR = e2e::copyPath(e2e::rootName(), box[0], "-R");
  std::string copyS = e2e::copyPath(e2e::rootName(), box[0], "-S");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(e2e::holds(r.logAppended, errorBlock("close " + copyR + ": Input/output error") +
                                            copiedLine("a.eml", copyR)));
  EXPECT_TRUE(e2e::holds(r.logAppended, copiedLine("a.eml", copyS) + e2e::takenBackLine(copyR) +
                                            e2e::takenBackLine(copyS)));
  EXPECT_FALSE(e2e::holds(r.logAppended, "File Moved: "));
  EXPECT_TRUE(e2e::holds(r.stderrBytes,
                         "postvane: 1 message(s) could not be filed and stay in "
                         "this folder (" +
                             copyR + ": Input/output error); see Postvane.log\n"));
  e2e::Tree tree = dir.files();
  EXPECT_EQ(tree.count(copyR), 0u);
  EXPECT_EQ(tree.count(copyS), 0u);
  EXPECT_EQ(tree["a.eml"], box[0].bytes);
}

// --- a file system without unnamed files -------------------------------------------

// Where the file system has no unnamed files (the first O_TMPFILE open
// fails as NFS, CIFS or FAT fail it), each copy is written under a
// temporary name in its folder and renamed once whole: the run files as
// usual and leaves no temporary file.
TEST(WholeFilingFallback, WithoutUnnamedFilesCopiesAreRenamedFromATemporaryName) {
  E2E_REQUIRE_STRACE();
  e2e::Mailbox box = e2e::smallMailbox();
  std::optional<e2e::Call> unnamed;
  {
    e2e::Scratch traced;
    e2e::place(traced, box);
    for (const e2e::Call& call : e2e::traceCalls(traced)) {
      if (call.name == "openat" && e2e::holds(call.line, "O_TMPFILE")) {
        unnamed = call;
        break;
      }
    }
  }
  ASSERT_TRUE(unnamed) << "no copy was made as an unnamed file";
  for (const char* error : {"EOPNOTSUPP", "EISDIR", "EINVAL"}) {
    SCOPED_TRACE(error);
    e2e::Scratch dir;
    e2e::place(dir, box);
    e2e::Scratch traceDir;
    e2e::RunResult r =
        dir.run(e2e::injecting(*unnamed, std::string("error=") + error, traceDir.at("trace")));
    EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), 1) << "the injection missed";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(e2e::holds(r.logAppended, "\r\n---\r\n")) << r.logAppended;
    e2e::Tree tree = dir.tree();
    e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
    e2e::expectBothSidesCopied(tree, box);
    for (const auto& [path, bytes] : tree) {
      EXPECT_FALSE(e2e::holds(path, "postvane-unfinished")) << path;
    }
  }
}

// Where an unnamed copy cannot be named (its link by descriptor is refused,
// as it is to a user without CAP_DAC_READ_SEARCH on older kernels, and
// there is no /proc to link it through), it is written once more under a
// temporary name, and so are the file system's later copies: the run files
// as usual.
TEST(WholeFilingFallback, WithoutProcAnUnnamedCopyIsRenamedFromATemporaryName) {
  E2E_REQUIRE_STRACE();
  e2e::Mailbox box = e2e::smallMailbox();
  e2e::Scratch dir, traceDir;
  e2e::place(dir, box);
  e2e::RunResult r = dir.run(
      e2e::underStrace({"-f", "-qq", "-o", traceDir.at("trace"), "-e", "trace=linkat,access", "-e",
                        "inject=linkat:error=ENOENT", "-e", "inject=access:error=ENOENT"}));
  EXPECT_GE(e2e::tamperedCalls(traceDir.read("trace")), 3) << "the injections missed";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(e2e::holds(r.logAppended, "\r\n---\r\n")) << r.logAppended;
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
  e2e::expectBothSidesCopied(tree, box);
  for (const auto& entry : tree) {
    EXPECT_FALSE(e2e::holds(entry.first, "postvane-unfinished")) << entry.first;
  }
}

}  // namespace

namespace {

// --- finishing a move cut short ----------------------------------------------

// A run killed between a move's link and its removal leaves the message
// under both names. When the next run's look at the backup path, which
// finishing that move needs, fails (an I/O error), the message cannot be
// proved filed: it is held back as by any failed look at the backup path,
// the reason logged before "Aborted Because Exists!" and told once, and it
// is not counted among the messages already in the backup folder.
TEST(WholeFilingMoveCutShort, AFailedLookWhileFinishingItIsTold) {
  E2E_REQUIRE_STRACE();
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.makeDir(expected.backup());
  ASSERT_EQ(::link(dir.at("a.eml").c_str(), dir.at(expected.backedUp("a.eml")).c_str()), 0);
  std::optional<e2e::Call> look;
  {
    e2e::Scratch traced;
    traced.write("a.eml", mail("anna.berg", "bo.lind"));
    traced.makeDir(expected.backup());
    ASSERT_EQ(::link(traced.at("a.eml").c_str(), traced.at(expected.backedUp("a.eml")).c_str()), 0);
    const std::string backup = traced.path() + "/" + expected.backup();
    // The backup test looks by an O_PATH open; the first stat of the name
    // in the backup folder is the look of the move's finish.
    for (const e2e::Call& call : e2e::traceCalls(traced)) {
      std::vector<std::string> quoted = e2e::quotedArguments(call.line);
      if (call.name == "newfstatat" && e2e::descriptorPath(call.line) == backup &&
          !quoted.empty() && quoted[0] == "a.eml") {
        look = call;
        break;
      }
    }
  }
  ASSERT_TRUE(look) << "no look at the backup path to finish the move";
  e2e::Scratch traceDir;
  e2e::RunResult r = dir.run(e2e::injecting(*look, "error=EIO", traceDir.at("trace")));
  EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), 1) << "the injection missed";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(getFileLine("a.eml") +
                         errorBlock("stat " + expected.backedUp("a.eml") + ": Input/output error") +
                         "Aborted Because Exists!\r\n",
                     0, 0));
  EXPECT_EQ(r.stderrBytes, "postvane: cannot look into " + expected.backup() +
                               ": Input/output error\n\nFinished: 0 Email Moved!\n");
  EXPECT_TRUE(dir.exists("a.eml"));
}

}  // namespace
