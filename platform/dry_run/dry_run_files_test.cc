// The dry run's layer over the in-memory system: every change is seen by
// later calls as the real change would be, the wrapped system is only read,
// and the log's text reaches standard output instead.
#include "platform/dry_run/dry_run_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/fake/fake_system.h"

namespace {

using Op = sys::FakeSystem::Op;
using Kind = sys::DryRunFiles::Kind;
using sys::Presence;

const std::string kMessage = "From: anna\r\nTo: bo\r\n\r\nHello\r\n";

// The wrapped system holds a message, a folder with an earlier copy, and a
// file standing where a folder is expected.
struct DryRunFilesTest : ::testing::Test {
  DryRunFilesTest() {
    real.addFile("a.eml", kMessage);
    real.addFile("root/bo/x.eml", "earlier");
    real.addFile("plain", "a file");
    real.clearCalls();
    before = real.files();
  }

  // Every call the dry run made on the wrapped system only looked.
  void expectOnlyReads() {
    for (const sys::FakeSystem::Call& call : real.calls()) {
      EXPECT_TRUE(call.op != Op::makeDir && call.op != Op::createNew &&
                  call.op != Op::renameNoReplace && call.op != Op::appendOnce)
          << sys::FakeSystem::opName(call.op) << " " << call.path;
    }
    EXPECT_EQ(real.files(), before);
    EXPECT_EQ(real.openCount(), 0);
  }

  std::string copyOf(const std::string& message, const std::string& to, sys::Error& error) {
    sys::Error opened;
    auto in = dry.openRead(message, opened);
    auto out = dry.createNew(to, in.get(), error);
    if (error) return "";
    return in->copyInto(*out).failed() ? "failed" : "copied";
  }

  // The message's bytes as the dry run reads them, in one read.
  std::string textOf(const std::string& message) {
    sys::Error opened;
    auto in = dry.openRead(message, opened);
    if (opened) return "not opened: " + opened.message();
    std::string bytes(1024, '\0');
    std::size_t got = 0;
    if (in->readAt(0, bytes.data(), bytes.size(), got)) return "not read";
    bytes.resize(got);
    return bytes;
  }

  sys::FakeSystem real;
  sys::DryRunFiles dry{real, real};
  std::map<std::string, std::string> before;
};

TEST_F(DryRunFilesTest, LogTextGoesToStandardOutputInItsPieces) {
  EXPECT_FALSE(dry.appendOnce("Postvane.log", "one\r\n").failed());
  EXPECT_FALSE(dry.appendOnce("Postvane.log", "").failed());
  EXPECT_FALSE(dry.appendOnce("Postvane.log", "two\tthree\x1b\x7f\r\n").failed());
  EXPECT_EQ(real.stdoutText(), "one\r\ntwo\tthree\x1b\x7f\r\n");
  // The log stands for the rest of the run, as after a real first text.
  EXPECT_EQ(dry.query("Postvane.log"), Presence::exists);
  ASSERT_TRUE(dry.changedAt("Postvane.log").has_value());
  EXPECT_EQ(dry.changedAt("Postvane.log")->value, 18u);
  expectOnlyReads();
}

TEST_F(DryRunFilesTest, OnATerminalControlBytesButLineEndsAreShownAsHex) {
  real.setStdoutTerminal(true);
  sys::DryRunFiles terminal(real, real);
  terminal.appendOnce("Postvane.log", "Email\tto \x1b[2J\x7f\r\nnext\r\n");
  EXPECT_EQ(real.stdoutText(), "Email\\x09to \\x1B[2J\\x7F\r\nnext\r\n");
}

// What the run made stands for every later call, and only there.
TEST_F(DryRunFilesTest, FoldersAndCopiesAreSeenByLaterQueriesAndListings) {
  EXPECT_EQ(dry.query("root/cleo"), Presence::notFound);
  EXPECT_FALSE(dry.makeDir("root/cleo").failed());
  EXPECT_EQ(dry.query("root/cleo"), Presence::exists);
  EXPECT_EQ(dry.makeDir("root/cleo").kind(), sys::Failure::exists);
  EXPECT_EQ(dry.query("root/cleo/x.eml"), Presence::notFound);

  sys::Error error;
  EXPECT_EQ(copyOf("a.eml", "root/cleo/x.eml", error), "copied");
  EXPECT_FALSE(error.failed());
  EXPECT_EQ(dry.query("root/cleo/x.eml"), Presence::exists);
  // "." and empty parts name the same entry, as they do on disk.
  EXPECT_EQ(dry.query("root//cleo/./x.eml"), Presence::exists);
  ASSERT_TRUE(dry.changedAt("root/cleo/x.eml").has_value());
  EXPECT_EQ(dry.changedAt("root/cleo/x.eml")->kind, Kind::file);
  EXPECT_EQ(dry.changedAt("root/cleo/x.eml")->value, kMessage.size());
  // A name that is taken, in reality or by this run, is refused as taken.
  EXPECT_EQ(copyOf("a.eml", "root/bo/x.eml", error), "");
  EXPECT_EQ(error.kind(), sys::Failure::exists);
  EXPECT_EQ(copyOf("a.eml", "root/cleo/x.eml", error), "");
  EXPECT_EQ(error.kind(), sys::Failure::exists);

  sys::NameList names;
  EXPECT_FALSE(dry.listFolder("root", names).failed());
  names.sortBytewise();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "bo");
  EXPECT_EQ(names[1], "cleo");
  EXPECT_FALSE(dry.listFolder("root/cleo", names).failed());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "x.eml");
  expectOnlyReads();
}

// A move leaves nothing where the message stood and the message at its
// new place, whose content is still the real file's.
TEST_F(DryRunFilesTest, MovedMessageStandsOnlyAtItsNewPlace) {
  ASSERT_FALSE(dry.makeDir("backup").failed());
  ASSERT_FALSE(dry.renameNoReplace("a.eml", "backup/a.eml").failed());
  EXPECT_EQ(dry.query("a.eml"), Presence::notFound);
  EXPECT_EQ(dry.query("backup/a.eml"), Presence::exists);
  ASSERT_TRUE(dry.changedAt("backup/a.eml").has_value());
  EXPECT_EQ(dry.changedAt("backup/a.eml")->kind, Kind::moved);
  EXPECT_EQ(dry.changedAt("a.eml")->kind, Kind::gone);
  EXPECT_EQ(textOf("backup/a.eml"), kMessage);
  sys::Error gone;
  EXPECT_EQ(dry.openRead("a.eml", gone), nullptr);
  EXPECT_EQ(gone.kind(), sys::Failure::notFound);

  sys::NameList names;
  ASSERT_FALSE(dry.listFolder("./", names).failed());
  names.sortBytewise();
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < names.size(); ++i) listed.emplace_back(names[i]);
  EXPECT_EQ(listed, (std::vector<std::string>{"backup", "plain", "root"}));
  EXPECT_EQ(dry.renameNoReplace("a.eml", "backup/b.eml").kind(), sys::Failure::notFound);
  expectOnlyReads();
}

// What cannot be made fails as the wrapped system says it would, in its
// own words.
TEST_F(DryRunFilesTest, ChangesThatCannotBeMadeFailInTheWrappedSystemsWords) {
  const std::string noEntry(sys::FakeSystem::kNoEntry), notAFolder(sys::FakeSystem::kNotAFolder);
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"missing/x.eml", "open missing/x.eml: " + noEntry},
                                         {"plain/x.eml", "open plain/x.eml: " + notAFolder}}) {
    SCOPED_TRACE(c.path);
    sys::Error error;
    EXPECT_EQ(copyOf("a.eml", c.path, error), "");
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(dry.query(c.path), real.query(c.path));
  }
  EXPECT_EQ(dry.renameNoReplace("a.eml", "missing/a.eml").message(),
            "rename a.eml missing/a.eml: " + noEntry);
  EXPECT_EQ(dry.renameNoReplace("a.eml", "plain").kind(), sys::Failure::exists);
  EXPECT_TRUE(dry.makeDir("missing/folder").failed());
  EXPECT_EQ(dry.query("missing/folder"), Presence::notFound);
  EXPECT_EQ(dry.query("a.eml"), Presence::exists) << "a refused move leaves the message";
  expectOnlyReads();
}

// The user's own link to another message leads where it leads by the time
// the run reads it: nowhere once this run moved the message away, to the
// message's new place once it moved it there, and through the wrapped
// system while nothing changed on its way.
TEST_F(DryRunFilesTest, OwnLinksAreFollowedThroughThisRunsChanges) {
  real.addLink("latest.eml", "a.eml");
  real.addLink("newest.eml", "latest.eml");
  real.addLink("backed.eml", "backup/a.eml");
  real.addLink("theirs.eml", "a.eml", /*ownedByUser=*/false);
  before = real.files();
  EXPECT_EQ(textOf("newest.eml"), kMessage);
  EXPECT_EQ(textOf("theirs.eml"),
            "not opened: open theirs.eml: " + std::string(sys::FakeSystem::kNotYours));

  ASSERT_FALSE(dry.makeDir("backup").failed());
  ASSERT_FALSE(dry.renameNoReplace("a.eml", "backup/a.eml").failed());
  const std::string nowhere = "not opened: open latest.eml: No such file or directory";
  EXPECT_EQ(textOf("latest.eml"), nowhere);
  EXPECT_EQ(textOf("newest.eml"), "not opened: open newest.eml: No such file or directory");
  EXPECT_EQ(textOf("backed.eml"), kMessage);
  expectOnlyReads();
}

// Where the file system takes names that differ in case as one (Windows),
// the dry run takes them as one too: a folder made under one spelling
// stands under the other, lists under the first, and a copy's name is
// taken under any spelling.
TEST(DryRunNames, NamesTheFileSystemTakesAsOneAreOne) {
  struct CaseBlindSystem : sys::FakeSystem {
    std::string nameKey(std::string_view name) override {
      std::string key(name);
      for (char& c : key) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      return key;
    }
  } real;
  real.addFile("a.eml", kMessage);
  sys::DryRunFiles dry(real, real);
  ASSERT_FALSE(dry.makeDir("root").failed());
  ASSERT_FALSE(dry.makeDir("root/Bo.Lind").failed());
  EXPECT_EQ(dry.query("root/bo.lind"), Presence::exists);
  EXPECT_EQ(dry.makeDir("ROOT/bo.lind").kind(), sys::Failure::exists);
  sys::Error opened, created;
  auto in = dry.openRead("a.eml", opened);
  ASSERT_TRUE(dry.createNew("root/bo.lind/x.eml", in.get(), created));
  EXPECT_FALSE(dry.createNew("Root/BO.LIND/X.eml", in.get(), created));
  EXPECT_EQ(created.kind(), sys::Failure::exists);
  sys::NameList names;
  ASSERT_FALSE(dry.listFolder("root", names).failed());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "Bo.Lind");
  ASSERT_FALSE(dry.listFolder("root/BO.LIND", names).failed());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "x.eml");
  // A message moved under another spelling stands under any spelling of
  // its new name, and under none of its old one.
  ASSERT_FALSE(dry.renameNoReplace("a.eml", "root/A.EML").failed());
  EXPECT_EQ(dry.query("a.eml"), Presence::notFound);
  EXPECT_EQ(dry.query("root/a.eml"), Presence::exists);
}

// The copy reads the message as the real copy would, so a read that fails
// there fails here, and what got through is the copy's size.
TEST_F(DryRunFilesTest, CopyReadsTheMessageThroughTheWrappedSystem) {
  real.fail(Op::readAt, "a.eml").afterBytes(4);
  sys::Error opened, created;
  auto in = dry.openRead("a.eml", opened);
  auto out = dry.createNew("root/bo/y.eml", in.get(), created);
  ASSERT_FALSE(opened.failed());
  ASSERT_FALSE(created.failed());
  sys::Error copied = in->copyInto(*out);
  EXPECT_EQ(copied.message(), "read a.eml: " + std::string(sys::FakeSystem::kInjected));
  EXPECT_EQ(dry.changedAt("root/bo/y.eml")->value, 4u);
  in.reset();
  expectOnlyReads();
}

}  // namespace

namespace {

// A move cut short between its link and its removal leaves one file under
// both names: the dry run finishes it as the real run does, and then sees
// the message under its new name only.
TEST_F(DryRunFilesTest, AMoveCutShortIsFinishedAsTheRealRunFinishesIt) {
  real.addFolder("backup");
  real.addHardLink("backup/a.eml", "a.eml");
  real.addFile("backup/b.eml", kMessage);
  real.addFile("b.eml", kMessage);
  real.clearCalls();
  before = real.files();
  bool finished = false;
  EXPECT_FALSE(dry.finishMove("b.eml", "backup/b.eml", finished).failed());
  EXPECT_FALSE(finished) << "two files of the same bytes are not one file";
  EXPECT_FALSE(dry.finishMove("a.eml", "backup/a.eml", finished).failed());
  EXPECT_TRUE(finished);
  EXPECT_EQ(dry.query("a.eml"), Presence::notFound);
  EXPECT_EQ(dry.query("backup/a.eml"), Presence::exists);
  EXPECT_EQ(real.query("a.eml"), Presence::exists);
  expectOnlyReads();
}

}  // namespace
