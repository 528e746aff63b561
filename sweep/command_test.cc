// The program as its command line makes it, in process on the in-memory
// system: answers that touch nothing, and a dry run that shows what a real
// run then does.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_system.h"
#include "sweep/sweep.h"

namespace {

using Op = sys::FakeSystem::Op;

// Both names carry a fixed date that no test sets on the system, so they have to match the day a
// new FakeSystem reports. If they differed, files prepared under them would lie outside the
// folders of the run, and the dry run comparison could still pass without testing those cases.
const std::string kRoot = "AllMails 2015-01-20";
const std::string kBackup = "~MovedEmails 2015-01-20";

// The Date header is the same for every message, so messages with equal addresses compete for the
// same copy name. The empty line ends the headers, and the body tells the messages apart.
std::string message(const std::string& from, const std::string& to, const std::string& body) {
  return "From: " + from + "\r\nTo: " + to + "\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\n" +
         body + "\r\n";
}

// The vector lets a test write its words as a braced list, with {} for a real run, and keeps them
// alive until the call returns.
int command(sys::FakeSystem& fs, std::vector<std::string_view> args) {
  return postvane::command(fs, args);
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
                                         {{"-n", "x"}, 2, Op::writeStderr}}) {
    SCOPED_TRACE(c.args.back());
    sys::FakeSystem fs;
    fs.addFile("a.eml", message("anna", "bo", "a"));
    // Drops whatever was recorded during the set-up, so that the count below covers the command
    // alone.
    fs.clearCalls();
    EXPECT_EQ(command(fs, c.args), c.status);
    ASSERT_EQ(fs.calls().size(), 1u) << fs.callTexts().front();
    EXPECT_EQ(fs.calls().front().op, c.line);
  }
}

// Each case is run twice on the same start: dry, then for real on a twin.
struct DryRunCase {
  // `prepare` runs once on each of two systems and must give both the same start, so it may not
  // keep state between calls. `name` becomes part of the test's name, so it must be unique and
  // hold only letters and digits.
  const char* name;
  std::function<void(sys::FakeSystem&)> prepare;
};

// The list is built on the first call, so it is ready whenever the instantiation below asks for
// its size, and the returned reference stays valid for later lookups.
const std::vector<DryRunCase>& dryRunCases() {
  static const std::vector<DryRunCase> cases = {
      {"CopiesThatShareAStamp",
       [](sys::FakeSystem& fs) {
         for (const std::string name : {"a.eml", "b.eml", "c.eml"}) {
           fs.addFile(name, message("anna", "bo", name));
         }
       }},
      {"GapsLeftByAnEarlierRun",
       [](sys::FakeSystem& fs) {
         // The name that a.eml and b.eml want first is taken, and so is a numbered one, so the dry
         // run has to look at what exists and also count the names it would itself have used.
         // old.eml meets its own name in the backup folder.
         fs.addFile(kRoot + "/bo/2015-01-13-101305-R.eml", "earlier");
         fs.addFile(kRoot + "/bo/2015-01-13-101305-R-2.eml", "earlier");
         fs.addFile(kBackup + "/old.eml", "earlier");
         for (const std::string name : {"a.eml", "b.eml", "old.eml"}) {
           fs.addFile(name, message("anna", "bo", name));
         }
       }},
      {"UnreadableMessage",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         fs.addFile("b.eml", message("cleo", "dan", "b"));
         // Only a.eml fails to open; b.eml has other addresses and shows whether both runs carry
         // on alike.
         fs.fail(Op::openRead, "a.eml");
       }},
      {"ReadFailingPartWay",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         // Here the open succeeds and a read breaks off, so the logs agree only if the dry run
         // really reads the message as the real run does.
         fs.fail(Op::readAt, "a.eml").onCall(1).afterBytes(12);
       }},
      {"FolderThatCannotBeListed",
       [](sys::FakeSystem& fs) {
         fs.addFile("a.eml", message("anna", "bo", "a"));
         fs.fail(Op::listFolder, "./");
       }},
      {"FileWhereTheSortingRootBelongs",
       [](sys::FakeSystem& fs) {
         // The dry run has to foresee that no folder can be made below a file, without trying to
         // make one.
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
  // Taken after `prepare` and before the command, so any difference later comes from the dry run.
  auto before = dry.files();
  auto foldersBefore = dry.folders();

  EXPECT_EQ(command(dry, {"--dry-run"}), 0);
  EXPECT_EQ(command(real, {}), 0);
  // The whole log file is compared, which works because no case prepares a Postvane.log of its
  // own.
  EXPECT_EQ(dry.stdoutText(), real.fileBytes("Postvane.log"));
  EXPECT_EQ(dry.stderrText(), real.stderrText());
  EXPECT_EQ(dry.files(), before);
  EXPECT_EQ(dry.folders(), foldersBefore);
  // Looks at the calls as well as the files, so an append that left no trace in the contents would
  // still be caught.
  EXPECT_TRUE(dry.pathsOf(Op::appendOnce).empty());
  EXPECT_EQ(dry.openCount(), 0);
}

// The parameter is an index and the end of the range is exclusive: six cases give 0 to 5, and a
// case added to the list is run without a change here.
INSTANTIATE_TEST_SUITE_P(Cases, DryRunInProcess,
                         ::testing::Range<std::size_t>(0, dryRunCases().size()),
                         [](const auto& info) {
                           return std::string(dryRunCases()[info.param].name);
                         });

}  // namespace
