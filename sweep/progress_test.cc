// The progress line over the in-memory system, whose monotonic clock moves
// by a set step at every reading.
#include "sweep/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/fake_system.h"
#include "sweep/sweep.h"

namespace {

using postvane::ProgressConsole;

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" +
// std::string in an optimised build.
std::string drawing(const std::string& counts) {
  std::string text = "\rpostvane: ";
  return text.append(counts).append(" messages");
}

std::string clearing(std::size_t width) {
  std::string text(1, '\r');
  return text.append(width, ' ').append(1, '\r');
}

TEST(ProgressLine, CountsAreGroupedInThrees) {
  struct Case {
    std::size_t n;
    const char* shown;
  };
  for (Case c : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{12345, "12,345"},
                 Case{100000, "100,000"}, Case{1234567, "1,234,567"}}) {
    EXPECT_EQ(postvane::groupedDigits(c.n), c.shown);
  }
}

// A millisecond per message: nothing in the first second, then a drawing
// every tenth of a second.
TEST(ProgressLine, ShowsFromTheFirstSecondOnAtMostTenTimesASecond) {
  sys::FakeSystem fs;
  fs.setStderrTerminal(true);
  fs.setMonotonicClock(0, 1);
  ProgressConsole progress(fs, fs);
  progress.begin(5000);
  for (int i = 1; i < 1000; ++i) progress.advance();
  EXPECT_EQ(fs.stderrText(), "");
  for (int i = 1000; i <= 3000; ++i) progress.advance();
  std::string expected;
  for (int done = 1000; done <= 3000; done += 100) {
    expected += drawing(postvane::groupedDigits(done) + " of 5,000");
  }
  EXPECT_EQ(fs.stderrText(), expected);
}

// Each other line takes the progress line's place and is followed by it,
// in one write; the end takes it away for good.
TEST(ProgressLine, OtherLinesClearItAndTheEndTakesItAway) {
  sys::FakeSystem fs;
  fs.setStderrTerminal(true);
  fs.setMonotonicClock(0, 1000);
  ProgressConsole progress(fs, fs);
  progress.begin(20);
  progress.advance();
  const std::string line = drawing("1 of 20");
  const std::size_t width = line.size() - 1;
  ASSERT_EQ(fs.stderrText(), line);

  fs.clearCalls();
  progress.writeStderr("Email: bo.lind\n");
  EXPECT_EQ(fs.callTexts().size(), 1u);
  std::string expected = line + clearing(width) + "Email: bo.lind\n" + line.substr(1);
  EXPECT_EQ(fs.stderrText(), expected);

  // A piece that ends within a line leaves the cursor there: no drawing
  // until the next due one.
  progress.writeStderr("half");
  progress.writeStderr(" a line\n");
  expected += clearing(width) + "half" + " a line\n";
  EXPECT_EQ(fs.stderrText(), expected);

  progress.advance();
  progress.end();
  progress.advance();
  progress.writeStderr("\nFinished: 2 Email Moved!\n");
  expected += drawing("2 of 20") + clearing(width) + "\nFinished: 2 Email Moved!\n";
  EXPECT_EQ(fs.stderrText(), expected);
}

// A dry run's log text on the same terminal clears the line until its next
// drawing; standard output elsewhere leaves the line where it is.
TEST(ProgressLine, StandardOutputOnATerminalClearsIt) {
  for (bool stdoutTerminal : {true, false}) {
    SCOPED_TRACE(stdoutTerminal ? "standard output on a terminal" : "standard output elsewhere");
    sys::FakeSystem fs;
    fs.setStderrTerminal(true);
    fs.setStdoutTerminal(stdoutTerminal);
    fs.setMonotonicClock(0, 1000);
    ProgressConsole progress(fs, fs);
    progress.begin(3);
    progress.advance();
    progress.writeStdout("Get File: b.eml\r\n");
    progress.writeStdout("File Moved: b.eml\r\n");
    const std::string line = drawing("1 of 3");
    EXPECT_EQ(fs.stdoutText(), "Get File: b.eml\r\nFile Moved: b.eml\r\n");
    EXPECT_EQ(fs.stderrText(), stdoutTerminal ? line + clearing(line.size() - 1) : line);
    progress.writeStderr("Email: x\n");
    EXPECT_EQ(fs.stderrText(),
              stdoutTerminal ? line + clearing(line.size() - 1) + "Email: x\n"
                             : line + clearing(line.size() - 1) + "Email: x\n" + line.substr(1));
  }
}

// Off a terminal the layer adds nothing: the same bytes, the same calls, and
// not one reading of the clock.
TEST(ProgressLine, OffATerminalEverythingPassesThroughAsItIs) {
  sys::FakeSystem fs;
  fs.setMonotonicClock(0, 1000);
  ProgressConsole progress(fs, fs);
  progress.begin(100);
  for (int i = 0; i < 50; ++i) progress.advance();
  progress.writeStderr("Email: bo.lind\n");
  progress.writeStdout("Get File: a.eml\r\n");
  progress.end();
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\n");
  EXPECT_EQ(fs.stdoutText(), "Get File: a.eml\r\n");
  EXPECT_EQ(fs.callTexts().size(), 2u);
  EXPECT_EQ(fs.monotonicReadings(), 0);
}

const std::string kMessage =
    "From: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\n"
    "Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n\r\nHello\r\n";
const std::string kToDora =
    "From: anna.berg\r\nTo: dora\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100\r\n\r\nHi\r\n";

// A whole run on a terminal whose every message takes 0.6 s: the line counts
// the .eml entries of the listing only, gives way to a folder line, and is
// gone before the summary. The log is the same as off a terminal.
TEST(ProgressLine, AWholeRunOnATerminal) {
  auto mailbox = [](sys::FakeSystem& fs) {
    fs.addFile("a.eml", kMessage);
    fs.addFile("b.eml", kMessage);
    fs.addFile("c.eml", kToDora);
    fs.addFile("notes.txt", "not a message");
    fs.setMonotonicClock(0, 600);
  };
  sys::FakeSystem plain;
  mailbox(plain);
  postvane::sweep(plain);

  sys::FakeSystem fs;
  mailbox(fs);
  fs.setStderrTerminal(true);
  postvane::sweep(fs);
  const std::string line = drawing("2 of 3");
  EXPECT_EQ(fs.stderrText(), "Email: bo.lind\nEmail: anna.berg\n" + line +
                                 clearing(line.size() - 1) + "Email: dora\n" + line.substr(1) +
                                 drawing("3 of 3") + clearing(line.size() - 1) +
                                 "\nFinished: 3 Email Moved!\n");
  EXPECT_EQ(fs.fileBytes("Postvane.log"), plain.fileBytes("Postvane.log"));
  EXPECT_EQ(plain.stderrText(),
            "Email: bo.lind\nEmail: anna.berg\nEmail: dora\n"
            "\nFinished: 3 Email Moved!\n");
  EXPECT_EQ(plain.monotonicReadings(), 0);
}

}  // namespace
