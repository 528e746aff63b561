// The program as its command line makes it, in process on the in-memory
// system: answers that touch nothing, and a dry run that shows what a real
// run then does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_system.h"
#include "sweep/arguments.h"
#include "sweep/sweep.h"
#include "sweep/workplace.h"

namespace {

using Op = sys::FakeSystem::Op;

// Both folders carry 20 January while message() dates its mail 13 January, so the day in a
// folder's name cannot be mistaken for the day of a message.
const std::string kRoot = "AllMails 2015-01-20";
const std::string kBackup = "~MovedEmails 2015-01-20";

// Every message has the same Date, so those with the same sender and recipient differ in their
// body only and their copies share one time stamp.
std::string message(const std::string& from, const std::string& to, const std::string& body) {
  return "From: " + from + "\r\nTo: " + to + "\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\n" +
         body + "\r\n";
}

// The folders a command enters, instead of the test's own working folder:
// every name but those in `folders` fails as a file would.
class TestWorkplace : public postvane::Workplace {
 public:
  // "-x" is here for the cases that name a folder after "--".
  std::vector<std::string> folders = {"mail", "-x"};
  std::string path = "/home/u";
  std::vector<std::string> entered;

  sys::Error enter(const std::string& folder) override {
    // Recorded before the name is looked up, so a refused folder shows in `entered` too.
    entered.push_back(folder);
    for (const std::string& known : folders) {
      if (folder == known) {
        // The path moves only on success, as a working folder would: "/home/u" and "mail" give
        // "/home/u/mail", which absolutePath() then reports.
        path += "/" + folder;
        return {};
      }
    }
    // The text "Not a directory" comes back in the refusal expected for "a.eml" further down.
    return sys::Error::fileOp("chdir", folder, {sys::Failure::other, 20, "Not a directory"});
  }
  std::optional<std::string> absolutePath() override { return path; }
  std::string_view separators() override { return "/"; }
};

// Returns the exit status. A test passes `place` only when it sets the path or looks at what was
// entered; otherwise a fresh workplace serves the one call.
int command(sys::FakeSystem& fs, std::vector<std::string_view> args,
            TestWorkplace* place = nullptr) {
  TestWorkplace own;
  return postvane::command(fs, args, place != nullptr ? *place : own);
}

// Only the console hears of a question or a mistake; the folder is not
// even looked at.
TEST(Command, AnswersMakeNoCallButTheirOwnLine) {
  struct Case {
    std::vector<std::string_view> args;
    int status;
    Op line;
  };
  for (const Case& c : std::vector<Case>{{{"--help"}, 0, Op::writeStdout},
                                         {{"-h"}, 0, Op::writeStdout},
                                         {{"--version"}, 0, Op::writeStdout},
                                         {{"x"}, 2, Op::writeStderr},
                                         {{"-n", "x"}, 2, Op::writeStderr},
                                         {{"mail", "mail"}, 2, Op::writeStderr},
                                         {{"mail", "--help"}, 2, Op::writeStderr}}) {
    SCOPED_TRACE(c.args.back());
    sys::FakeSystem fs;
    fs.addFile("a.eml", message("anna", "bo", "a"));
    // Forgets what the setup recorded, so the count below is of the command's own calls.
    fs.clearCalls();
    EXPECT_EQ(command(fs, c.args), c.status);
    // The single call is the write of the answer, which leaves no room for a listing or a lock.
    // Entering a folder does not count here, since it goes through the workplace.
    ASSERT_EQ(fs.calls().size(), 1u) << fs.callTexts().front();
    EXPECT_EQ(fs.calls().front().op, c.line);
  }
}

// Each case is run twice on the same start: dry, then for real on a twin.
struct DryRunCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Called once for each twin, so it must build the same start every time.
  std::function<void(sys::FakeSystem&)> prepare;
};

// Built at the first call and shared from then on, so an index means the same case in the test
// body and in the naming function.
const std::vector<DryRunCase>& dryRunCases() {
  static const std::vector<DryRunCase> cases = {
      {"CopiesThatShareAStamp",
       [](sys::FakeSystem& fs) {
         // Same sender, recipient and second for all three: the dry run has to tell the copies
         // apart without the files a real run would find in its way.
         for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
           fs.addFile(name, message("anna", "bo", name));
         }
       }},
      {"GapsLeftByAnEarlierRun",
       [](sys::FakeSystem& fs) {
         // The stamp is that of message(): 13 January 2015, 10:13:05. Two names with it are taken
         // before the run begins.
         fs.addFile(kRoot + "/bo/2015-01-13-101305-R.eml", "earlier");
         fs.addFile(kRoot + "/bo/2015-01-13-101305-R-2.eml", "earlier");
         // "old.eml" is also among the new messages below, so one of them is already in the day's
         // backup folder.
         fs.addFile(kBackup + "/old.eml", "earlier");
         for (const std::string name : {"a.eml", "b.eml", "old.eml"}) {
           fs.addFile(name, message("anna", "bo", name));
         }
       }},
      {"UnreadableMessage",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         // Shares no address with a.eml, so the failure of the one cannot hide what happens to the
         // other.
         fs.addFile("b.eml", message("cleo", "dan", "b"));
         fs.fail(Op::openRead, "a.eml");
       }},
      {"ReadFailingPartWay",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         // Twelve bytes are exactly "From: anna" and its line end, so what was read breaks off
         // before the recipient.
         fs.fail(Op::readAt, "a.eml").onCall(1).afterBytes(12);
       }},
      {"FolderThatCannotBeListed",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         fs.fail(Op::listFolder, "./");
       }},
      {"FileWhereTheSortingRootBelongs",
       [](sys::FakeSystem& fs) {
         // A file holds the name the sorting folder needs, so that folder cannot be made.
         fs.addFile(kRoot, "not a folder");
         fs.addFile("a.eml", message("anna", "bo", "a"));
       }},
  };
  return cases;
}

class DryRunInProcess : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DryRunInProcess, ShowsTheRealRunsLogAndTouchesNothing) {
  const DryRunCase& c = dryRunCases()[GetParam()];
  sys::FakeSystem dry, real;
  c.prepare(dry);
  c.prepare(real);
  // Plain `auto` makes copies, so the later comparison is with the state before the run and not
  // with the live one.
  auto before = dry.files();
  auto foldersBefore = dry.folders();

  // Both end with 0 even in the cases where a step fails: a failure with a message or a folder
  // does not change the exit status.
  EXPECT_EQ(command(dry, {"--dry-run"}), 0);
  EXPECT_EQ(command(real, {}), 0);
  // No case starts with a log, so the real run's Postvane.log holds this run alone and can be
  // compared whole.
  EXPECT_EQ(dry.stdoutText(), real.fileBytes("Postvane.log"));
  EXPECT_EQ(dry.stderrText(),
            real.stderrText() + "postvane: this was a dry run; nothing was changed\n");
  EXPECT_EQ(dry.files(), before);
  EXPECT_EQ(dry.folders(), foldersBefore);
  // Equal files would not reveal an append that was tried and failed; the recorded calls do.
  EXPECT_TRUE(dry.pathsOf(Op::appendOnce).empty());
  EXPECT_EQ(dry.openCount(), 0);
}

// The range follows the size of the list, so a new case is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, DryRunInProcess,
                         ::testing::Range<std::size_t>(0, dryRunCases().size()),
                         [](const auto& info) {
                           return std::string(dryRunCases()[info.param].name);
                         });

// Options and the folder in any order, "--" before a folder whose name
// begins with a dash; the run files the folder it entered.
TEST(Command, RunsInTheFolderItNames) {
  struct Case {
    std::vector<std::string_view> args;
    // Empty when no folder is to be entered, as for "--" alone.
    std::string folder;
    bool dry;
  };
  for (const Case& c : std::vector<Case>{{{"mail"}, "mail", false},
                                         {{"-n", "mail"}, "mail", true},
                                         {{"mail", "-n"}, "mail", true},
                                         {{"mail", "--dry-run"}, "mail", true},
                                         {{"--", "-x"}, "-x", false},
                                         {{"-n", "--", "-x"}, "-x", true},
                                         {{"--"}, "", false}}) {
    SCOPED_TRACE(c.folder + (c.dry ? " dry" : ""));
    sys::FakeSystem fs;
    // The in-memory files do not follow the workplace, so a.eml is found whichever folder was
    // entered.
    fs.addFile("a.eml", message("anna", "bo", "a"));
    TestWorkplace place;
    EXPECT_EQ(command(fs, c.args, &place), 0);
    EXPECT_EQ(place.entered,
              c.folder.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.folder});
    // The message is gone after a real run and still there after a dry one, while the summary
    // below is the same for both.
    EXPECT_EQ(fs.isFile("a.eml"), c.dry);
    EXPECT_NE(fs.stderrText().find("Finished: 1 Email Moved!\n"), std::string::npos);
  }
}

// A mistake is told on one line, names the word, and nothing is entered
// or touched.
TEST(Command, RefusalsNameTheWordAndEnterNothing) {
  struct Case {
    std::vector<std::string_view> args;
    std::string told;
    std::vector<std::string> entered;
  };
  // Begins with the quote that closes the word, so each case ends its text with the bare word.
  const std::string help = "' (see postvane --help)\n";
  for (const Case& c : std::vector<Case>{
           {{"mail", "mail"}, "postvane: unexpected argument 'mail" + help, {}},
           {{"mail", "-q"}, "postvane: unexpected argument '-q" + help, {}},
           {{"-n", "-n"}, "postvane: unexpected argument '-n" + help, {}},
           {{"-"}, "postvane: unexpected argument '-" + help, {}},
           {{"--", "mail", "--"}, "postvane: unexpected argument '--" + help, {}},
           {{"--version", "mail"}, "postvane: unexpected argument 'mail" + help, {}},
           {{"a.eml"},
            "postvane: unexpected argument 'a.eml' (cannot enter it as a folder: Not a "
            "directory; see postvane --help)\n",
            {"a.eml"}},
       }) {
    SCOPED_TRACE(c.told);
    sys::FakeSystem fs;
    fs.addFile("a.eml", message("anna", "bo", "a"));
    fs.clearCalls();
    TestWorkplace place;
    EXPECT_EQ(command(fs, c.args, &place), 2);
    EXPECT_EQ(fs.stderrText(), c.told);
    // "mail -q" enters nothing although its folder is fine and comes first: all words are read
    // before any folder is entered. "a.eml" reads as a folder name, so only entering it brings the
    // mistake out.
    EXPECT_EQ(place.entered, c.entered);
    EXPECT_EQ(fs.calls().size(), 1u);
  }
}

// Started in a folder of an earlier run, by its name or in it, the run
// would file that run's messages into folders of their own: it is refused
// before anything is looked at.
TEST(Command, AFolderOfAnEarlierRunIsRefused) {
  struct Case {
    std::string path;
    std::vector<std::string_view> args;
    // `holder` is where the user is sent: "it" for the folder that holds a dated folder, but the
    // sorting folder's own name for an address folder, since the right place is then one level
    // higher.
    std::string what, holder;
  };
  for (const Case& c : std::vector<Case>{
           {"/home/u/mail/~MovedEmails 2015-01-20", {}, "a backup folder", "it"},
           {"/home/u/mail/AllMails 2015-01-20", {"-n"}, "a sorting folder", "it"},
           {"/home/u/AllMails 2015-01-20/mail",
            {"mail"},
            "an address folder",
            "AllMails 2015-01-20"},
       }) {
    SCOPED_TRACE(c.path);
    sys::FakeSystem fs;
    fs.addFile("a.eml", message("anna", "bo", "a"));
    fs.clearCalls();
    TestWorkplace place;
    // A named folder is entered from its parent, and enter() adds "/mail" to arrive at c.path;
    // without one the run already stands in c.path. Emptiness is tested first, because args[0]
    // needs a word.
    if (c.args.empty() || c.args[0] == "-n") {
      place.path = c.path;
    } else {
      place.path = "/home/u/AllMails 2015-01-20";
    }
    EXPECT_EQ(command(fs, c.args, &place), 2);
    EXPECT_EQ(fs.stderrText(), "postvane: " + c.path + " is " + c.what +
                                   " of an earlier run; run postvane in the folder that holds " +
                                   c.holder + "\n");
    EXPECT_EQ(fs.calls().size(), 1u);
  }
}

// A dated name counts as the last part of the path, and a sorting folder's also as the part just
// before it, but no deeper. The match is exact in case and digits: a year of five digits passes,
// one of three or a month of one does not, and nothing may follow the date except a separator.
TEST(WrongFolder, OnlyTheRunsOwnDatedFoldersAndTheirAddressFolders) {
  struct Case {
    std::string path;
    // Each character is a separator by itself. The same "Z:" path is refused with "\\/" but not
    // with "/" alone, where its backslashes are ordinary characters of one long name.
    std::string_view separators;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           {"/m/~MovedEmails 2015-01-20", "/", true},
           {"/m/~MovedEmails 2015-01-20/", "/", true},
           {"/m/AllMails 2015-01-20", "/", true},
           {"/m/AllMails 12015-01-20", "/", true},
           {"/m/AllMails 2015-01-20/bo.lind", "/", true},
           {"Z:\\m\\AllMails 2015-01-20\\bo.lind", "\\/", true},
           {"Z:\\m\\AllMails 2015-01-20\\bo.lind", "/", false},
           {"/m/AllMails 2015-01-20/bo.lind/x", "/", false},
           {"/m/~MovedEmails 2015-01-20/x", "/", false},
           {"/m/AllMails 2015-1-20", "/", false},
           {"/m/AllMails 215-01-20", "/", false},
           {"/m/allmails 2015-01-20", "/", false},
           {"/m/AllMails 2015-01-20 old", "/", false},
           {"/m/AllMails", "/", false},
           {"/", "/", false},
           {"/m", "/", false},
       }) {
    SCOPED_TRACE(c.path);
    // Checks only whether there is a refusal; its wording is compared in the test above.
    EXPECT_EQ(postvane::wrongFolderText(c.path, c.separators).has_value(), c.refused);
  }
}

}  // namespace
