// fRead on the in-memory system: what one message adds to the log and what
// it gives on, for messages read whole, in part, or not at all.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "headers/reader.h"
#include "platform/fake/fake_system.h"
#include "run/run.h"
#include "tests/support/log_test_support.h"

namespace {

using postvane::testing::errorBlock;
using Op = sys::FakeSystem::Op;

// Reply-To must not pass for the To line, as a name counts only at a line's start. The brackets
// reduce the To value to bo.lind, which drops cleo as well.
const std::string kExample =
    "Reply-To: cleo\r\nFrom: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\n"
    "Subject: Report\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n\r\nHello\r\n";
// datePart has cut the weekday and the comment before cDate runs. The stamp keeps the clock as
// written, 10:13:05 giving 101305, with +0100 not applied.
const std::string kExampleConversion =
    "Date Convert From: 13 Jan 2015 10:13:05 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700"
    " To: 2015-01-13-101305\r\n";
// No conversion line follows, since fRead calls cDate only for a date that was found.
const std::string kNothingFound = "From: NotFound To: NotFound Date: NotFound\r\n";

// `log` has the values as found, the other fields what fRead returns after its own cuts: with
// lower-case names the log says "bo.lind, cleo" while fTo is "bo.lind".
struct ReadCase {
  const char* why;
  std::function<void(sys::FakeSystem&)> arrange;
  std::string log;
  std::string fDate, fFrom, fTo;
  // Last and with a default, so that a case can leave it out of its braces.
  std::string fName = "a.eml";
};

void example(sys::FakeSystem& fs) {
  fs.addFile("a.eml", kExample);
}

// The example, its read failing once `bytes` bytes of it came in.
std::function<void(sys::FakeSystem&)> readFailsAfter(std::size_t bytes) {
  // `bytes` is captured by value because the returned function runs long after this call has
  // ended.
  return [bytes](sys::FakeSystem& fs) {
    example(fs);
    fs.fail(Op::readAt, "a.eml").afterBytes(bytes).message("device error");
  };
}

// Must stand below the strings it uses: they are initialised in order of definition, and the cut
// points call kExample.find during that initialisation. find("lind>") lands inside "<bo.lind>",
// past the capital "Lind", so the To value breaks off at "Bo Lind <bo." and, without a closing
// bracket, is given whole.
const ReadCase kReadCases[] = {
    {"the worked example", example,
     "From: anna.berg To: bo.lind Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n" +
         kExampleConversion,
     "2015-01-13-101305", "anna.berg", "bo.lind"},
    {"lower-case names and bare line feeds",
     [](sys::FakeSystem& fs) {
       fs.addFile("a.eml",
                  "from: anna.berg\nto: bo.lind, cleo\ndate: Fri, 9 Jan 2015 17:02:44 -0500\n\n");
     },
     "From: anna.berg To: bo.lind, cleo Date: Fri, 9 Jan 2015 17:02:44 -0500\r\n"
     "Date Convert From: 9 Jan 2015 17:02:44 -0500 By Fromat: 2 Jan 2006 15:04:05 -0700"
     " To: 2015-01-09-170244\r\n",
     "2015-01-09-170244", "anna.berg", "bo.lind"},
    {"an unreadable date: the error block inside the conversion line",
     [](sys::FakeSystem& fs) { fs.addFile("a.eml", "From: a\r\nTo: b\r\nDate: Tue, soon\r\n"); },
     "From: a To: b Date: Tue, soon\r\n"
     "Date Convert From: soon By Fromat: 2 Jan 2006 15:04:05 MST" +
         errorBlock(R"(parsing time "soon" as "2 Jan 2006 15:04:05 MST": )"
                    R"(cannot parse "soon" as "2")") +
         " To: 0001-01-01-000000\r\n",
     "0001-01-01-000000", "a", "b"},
    {"an empty file", [](sys::FakeSystem& fs) { fs.addFile("a.eml", ""); }, kNothingFound,
     "NotFound", "NotFound", "NotFound"},
    {"the file is gone", nullptr, errorBlock("open a.eml: no such entry") + kNothingFound,
     "NotFound", "NotFound", "NotFound"},
    {"the file cannot be opened",
     [](sys::FakeSystem& fs) {
       // The file exists here, so the error comes from the injected fault and not from a missing
       // entry.
       example(fs);
       fs.fail(Op::openRead, "a.eml").message("locked by another program");
     },
     errorBlock("open a.eml: locked by another program") + kNothingFound, "NotFound", "NotFound",
     "NotFound"},
    {"the read fails after the To line: the Date is not found",
     readFailsAfter(kExample.find("Subject")),
     errorBlock("read a.eml: device error") + "From: anna.berg To: bo.lind Date: NotFound\r\n",
     "NotFound", "anna.berg", "bo.lind"},
    {"the read fails inside the To line: the lookups run on what was read",
     readFailsAfter(kExample.find("lind>")),
     errorBlock("read a.eml: device error") + "From: anna.berg To: Bo Lind <bo. Date: NotFound\r\n",
     "NotFound", "anna.berg", "Bo Lind <bo."},
    {"the read fails at once", readFailsAfter(0),
     errorBlock("read a.eml: device error") + kNothingFound, "NotFound", "NotFound", "NotFound"},
    {"a folder named like a message", [](sys::FakeSystem& fs) { fs.addFolder("x.eml"); },
     errorBlock("read x.eml: is a folder") + kNothingFound, "NotFound", "NotFound", "NotFound",
     "x.eml"},
};

TEST(ReadStep, LogsAndGivesEachCase) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    // Calling an empty std::function throws, so the case of the missing file, whose `arrange` is
    // null, skips it.
    if (c.arrange) c.arrange(fs);
    postvane::Run run(fs);
    postvane::Message message{c.fName, nullptr, {}, {}, {}, {}};
    // The open's error travels inside the message. fRead logs it before the values, so its block
    // stands first in the expected log.
    message.file = fs.openRead(c.fName, message.openError);
    postvane::MessageFacts facts = postvane::fRead(run, message);
    EXPECT_EQ(fs.fileBytes("Postvane.log"), c.log);
    EXPECT_EQ(facts.fDate, c.fDate);
    EXPECT_EQ(facts.fFrom, c.fFrom);
    EXPECT_EQ(facts.fTo, c.fTo);
    // The message is opened once, and nothing but the log is written.
    EXPECT_EQ(fs.pathsOf(Op::openRead), std::vector<std::string>{c.fName});
    for (const sys::FakeSystem::Call& call : fs.calls()) {
      if (call.op != Op::openRead && call.op != Op::readAt) {
        EXPECT_EQ(call.path, "Postvane.log") << fs.opName(call.op);
      }
    }
    EXPECT_EQ(fs.stderrText(), "");
  }
}

// A message is read only as far as its values can still change: to the end
// of its headers when all three exact lines are there, to its end otherwise.
TEST(ReadStep, ReadsOnlyAsFarAsTheValuesCanChange) {
  // Three full blocks without a line feed or a header name, so nothing in them can settle a value.
  const std::string body(3 * postvane::kSearchBlock, 'x');
  struct Case {
    const char* why;
    std::string text;
    std::size_t reads;
  };
  // Without a Date line the text is 18 + 196608 bytes: three full blocks, one of 18 bytes and the
  // empty read that ends the loop make 5. In the last case 22 bytes precede the 65536 spaces, so
  // the first block ends inside the Date value and the second brings its line feed.
  const Case cases[] = {
      {"headers at the top", kExample + body, 1},
      {"no Date line: searched to the end, one more read finds it",
       "From: a\r\nTo: b\r\n\r\n" + body, 5},
      {"a lower-case Date line keeps the search going", "From: a\r\nTo: b\r\ndate: c\r\n" + body,
       5},
      {"the Date line's end in the second block",
       "From: a\r\nTo: b\r\nDate: " + std::string(postvane::kSearchBlock, ' ') + "x\r\n" + body, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    fs.addFile("a.eml", c.text);
    postvane::Run run(fs);
    postvane::Message message{"a.eml", nullptr, {}, {}, {}, {}};
    message.file = fs.openRead("a.eml", message.openError);
    (void)postvane::fRead(run, message);
    EXPECT_EQ(fs.pathsOf(Op::readAt).size(), c.reads);
  }
}

}  // namespace
