// What postvane.exe does where Windows differs, and names and paths that
// must come out alike on both systems. The Windows cases run when
// POSTVANE_COMMAND runs a Windows program (postvane.exe under Wine), the
// held-open case when POSTVANE_HOLD_OPEN names the helper that holds a file
// open there (tools/test-windows sets both).
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/other_program.h"

namespace {

using e2e::ExpectedRun;
using e2e::Scratch;

// Wine's text for ERROR_SHARING_VIOLATION; Windows says "The process cannot
// access the file because it is being used by another process."
const std::string kSharingViolation = "Sharing violation.";

// "m<i>.eml", built by appends: GCC 12 warns falsely (-Wrestrict) on a
// one-character literal put before a string at -O2 (GCC bug 105329).
std::string messageName(std::size_t i) {
  std::string name(1, 'm');
  return name.append(std::to_string(i)).append(".eml");
}

// Mail programs and viewers hold their messages open, sharing them with
// no one, or sharing reading and writing but not the right to move them.
// While it is held, a message gets no copy and no folder on every run: its
// open fails (after a few tries), it stays, counted as in use, and the
// others are filed. Once let go, the next run files it, once.
TEST(HeldOpen, AMessageHeldByAnotherProgramIsFiledOnceWhenLetGo) {
  if (e2e::holderCommand().empty()) {
    GTEST_SKIP() << "POSTVANE_HOLD_OPEN names no Windows program that holds a file open "
                    "(tools/test-windows sets it for the runs under Wine)";
  }
  for (const std::string sharing : {"", " --share-read-write"}) {
    SCOPED_TRACE("hold_open" + sharing);
    Scratch dir;
    dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
    dir.write("b.eml", e2e::mail("cleo", "dag", e2e::kFeb2));
    e2e::Holder holder(e2e::holderCommand() + sharing, dir.path(), "a.eml");
    ASSERT_TRUE(holder.held());

    ExpectedRun first;
    first.startFrom(dir);
    first.inUse("a.eml", "open a.eml: " + kSharingViolation);
    first.message("b.eml", "cleo", "dag", e2e::kFeb2);
    first.check(dir, dir.run());

    ExpectedRun second;
    second.nextRun(dir);
    second.inUse("a.eml", "open a.eml: " + kSharingViolation);
    second.check(dir, dir.run());

    holder.release();
    ExpectedRun next;
    next.nextRun(dir);
    next.message("a.eml", "anna.berg", "bo.lind");
    next.check(dir, dir.run());
  }
}

#define REQUIRE_WINDOWS_PROGRAM()                                                                \
  if (!e2e::runsWindowsProgram())                                                                \
  GTEST_SKIP() << "a Windows-only behaviour: POSTVANE_COMMAND runs no .exe (tools/test-windows " \
                  "runs postvane.exe under Wine)"

// A run on a console of its own, made by script(1) on a pseudo-terminal:
// Wine puts a Windows program started there on a console where it is the
// only process, as Explorer does after a double click; started through
// cmd.exe, it shares the console with cmd, as from a terminal window.
class ConsoleRun {
 public:
  ConsoleRun(const std::vector<std::string>& command, const std::string& folder) {
    std::string line;
    for (const std::string& word : command) line += (line.empty() ? "" : " ") + word;
    e2e::Child child = e2e::startChild(folder, true, [&] {
      ::setenv("TZ", "UTC", 1);
      ::execlp("script", "script", "-qfec", line.c_str(), "/dev/null", nullptr);
    });
    pid_ = child.pid;
    input_ = child.input;
    output_ = child.output;
  }
  ~ConsoleRun() {
    if (input_ >= 0) ::close(input_);
    ::close(output_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads what the console shows until `text` appears; false when the run
  // ended first, or hangs (after a minute, so that the test fails instead
  // of blocking).
  bool shows(const std::string& text) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (shown_.find(text) == std::string::npos) {
      if (readMore(giveUp) <= 0) return false;
    }
    return true;
  }
  // Everything shown until the run ended, and its exit status; with
  // `keys`, they are typed again each second until it ends (Wine's console
  // drops what is typed before the read begins). A run that has not ended
  // after a minute is killed.
  int end(const std::string& keys = "") {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (!keys.empty()) {
        ssize_t ignored = ::write(input_, keys.data(), keys.size());
        (void)ignored;
      }
      int got = readMore(std::chrono::steady_clock::now() + std::chrono::seconds(1));
      if (got < 0) break;
      if (got == 0 && std::chrono::steady_clock::now() > giveUp) {
        ::kill(pid_, SIGKILL);
        break;
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& shown() const { return shown_; }

 private:
  // 1 when something more was shown, 0 when nothing came until `until`,
  // -1 at the end of the output.
  int readMore(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      struct pollfd p = {output_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char block[4096];
      ssize_t n = ::read(output_, block, sizeof block);
      if (n <= 0) return -1;
      shown_.append(block, static_cast<std::size_t>(n));
      return 1;
    }
    return 0;
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  bool ended_ = false;
  std::string shown_;
};

const std::string kPause = "Press Enter to close this window.";

// Started by a double click, the console closes with the program: it asks
// for Enter first, and ends when Enter comes. The console shows the text
// whatever its code page, with control bytes escaped as on a Unix terminal.
//
// It relies on postvane.exe being the only process on the console that
// Wine makes for it, which holds when the 64-bit loader starts it itself,
// as cmake/wine-run does. Debian's `wine` with wine32 installed runs the
// 32-bit loader, which starts a 64-bit program through `start.exe /exec`,
// and start.exe stays on the console: there the program rightly does not
// pause.
TEST(Console, OfItsOwnWaitsForEnterAfterTheLastLine) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir;
  dir.write("a.eml", e2e::mail("J\xC3\xB6rg", "a\x7f"));
  ConsoleRun run(e2e::programCommand(), dir.path());
  ASSERT_TRUE(run.shows(kPause))
      << "postvane.exe was not alone on its console; is it started by the 64-bit Wine loader "
         "itself (cmake/wine-run --loader)?\n"
      << run.shown();
  EXPECT_EQ(run.end("\r"), 0) << run.shown();
  const std::string& shown = run.shown();
  EXPECT_NE(shown.find("Email: a\\x7F"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Email: J\xC3\xB6rg"), std::string::npos) << shown;
  EXPECT_LT(shown.find("Finished: 1 Email Moved!"), shown.find(kPause)) << shown;
  EXPECT_TRUE(dir.exists(e2e::backupName() + "/a.eml"));
}

// A folder dropped onto the program in Explorer: the program is alone on
// its console, started elsewhere with the folder's path. It files the
// folder and still waits for Enter after its last line.
TEST(Console, AFolderDroppedOntoItIsFiledAndItWaitsForEnter) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir, elsewhere;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  std::vector<std::string> command = e2e::programCommand();
  std::string quoted(1, '\'');  // for the shell of script(1)
  quoted.append(e2e::shownPath(dir)).push_back('\'');
  command.push_back(quoted);
  ConsoleRun run(command, elsewhere.path());
  ASSERT_TRUE(run.shows(kPause)) << run.shown();
  EXPECT_EQ(run.end("\r"), 0) << run.shown();
  EXPECT_LT(run.shown().find("Finished: 1 Email Moved!"), run.shown().find(kPause)) << run.shown();
  EXPECT_TRUE(dir.exists(e2e::backupName() + "/a.eml"));
  EXPECT_TRUE(dir.exists("Postvane.log"));
  EXPECT_FALSE(elsewhere.exists("Postvane.log"));
}

// Started from a shell on the console (here cmd.exe), it never waits.
TEST(Console, SharedWithAShellNeverWaits) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  std::vector<std::string> command = e2e::programCommand();
  command.insert(command.end() - 1, {"cmd", "/c"});
  ConsoleRun run(command, dir.path());
  EXPECT_EQ(run.end(), 0) << run.shown();
  EXPECT_NE(run.shown().find("Finished: 1 Email Moved!"), std::string::npos) << run.shown();
  EXPECT_EQ(run.shown().find(kPause), std::string::npos) << run.shown();
}

// "/?" asks for the usage text as "--help" does; on Windows it sends the
// reader to the README that comes with postvane.exe instead of to man.
TEST(WindowsArguments, SlashQuestionMarkIsHelpAndPointsToTheReadme) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  e2e::Tree before = dir.tree();
  e2e::RunOptions slash, dashes;
  slash.args = {"/?"};
  dashes.args = {"--help"};
  e2e::RunResult asked = dir.run(slash);
  EXPECT_EQ(asked.exitCode, 0);
  EXPECT_EQ(asked.stdoutBytes, dir.run(dashes).stdoutBytes);
  const std::string pointer = "\nSee README.md beside postvane.exe for the whole description.\n";
  ASSERT_GE(asked.stdoutBytes.size(), pointer.size());
  EXPECT_EQ(asked.stdoutBytes.substr(asked.stdoutBytes.size() - pointer.size()), pointer);
  EXPECT_TRUE(e2e::sameTree(dir.tree(), before));
}

// Files dropped onto postvane.exe in Explorer start it with their paths as
// arguments: one file is no folder, and of two the second is a word too
// many; nothing is touched. The arguments are read as UTF-16, so a name
// that the ANSI code page cannot hold is told as it is, in UTF-8 as on
// Linux.
TEST(WindowsArguments, FilesDroppedOntoTheProgramTouchNothing) {
  REQUIRE_WINDOWS_PROGRAM();
  for (const std::string& name : {std::string("a.eml"),
                                  std::string("Gr\xC3\xBC\xC3\x9F"
                                              "e.eml"),
                                  std::string("\xCE\xA9 \xE5\xB1\xB1 \xF0\x9F\x93\xA7.eml")}) {
    SCOPED_TRACE(name);
    Scratch dir;
    dir.write(name, e2e::mail("anna.berg", "bo.lind"));
    dir.write("b.eml", e2e::mail("cleo", "dag", e2e::kFeb2));
    e2e::Tree before = dir.tree();
    std::string windowsPath = e2e::shownPath(dir);
    e2e::RunOptions one, two;
    one.args = {windowsPath + "\\" + name};
    two.args = {windowsPath + "\\b.eml", windowsPath + "\\" + name};
    e2e::RunResult r = dir.run(one);
    EXPECT_EQ(r.exitCode, 2);
    // Wine's text for ERROR_DIRECTORY; Windows says "The directory name is
    // invalid."
    EXPECT_EQ(r.stderrBytes, "postvane: unexpected argument '" + one.args[0] +
                                 "' (cannot enter it as a folder: Directory name invalid.; see "
                                 "postvane --help)\n");
    r = dir.run(two);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stderrBytes,
              "postvane: unexpected argument '" + two.args[1] + "' (see postvane --help)\n");
    EXPECT_TRUE(e2e::sameTree(dir.tree(), before));
  }
}

// A folder dropped onto postvane.exe, or named by its path from a terminal
// elsewhere, is filed as a run started in it: its log, its folders, its
// console.
TEST(WindowsArguments, AFolderNamedByItsPathIsFiled) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir, elsewhere;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  dir.write("b.eml", e2e::mail("cleo", "dag", e2e::kFeb2));
  ExpectedRun expected;
  expected.startFrom(dir);
  expected.message("a.eml", "anna.berg", "bo.lind");
  expected.message("b.eml", "cleo", "dag", e2e::kFeb2);
  e2e::RunOptions dropped;
  dropped.args = {e2e::shownPath(dir)};
  ASSERT_EQ(dropped.args[0].rfind("Z:\\", 0), 0u) << dropped.args[0];
  dropped.startIn = elsewhere.path();
  expected.check(dir, dir.run(dropped));
  EXPECT_TRUE(e2e::sameTree(elsewhere.tree(), {}));
}

// The real run in `dir`, after a dry run that must show what it then
// appends to the log: names that Windows takes as one are one there too.
e2e::RunResult runAfterADryRun(const Scratch& dir) {
  e2e::RunOptions dryRun;
  dryRun.args = {"-n"};
  e2e::RunResult shown = dir.run(dryRun);
  e2e::RunResult real = dir.run();
  EXPECT_TRUE(
      e2e::sameText(e2e::maskBanners(shown.stdoutBytes), e2e::maskBanners(real.logAppended)))
      << "the dry run";
  return real;
}

// An address whose folder name Windows refuses or alters (a device name as
// the part before the first dot, a trailing dot or space, a character
// Windows refuses) is filed in the folder of its Windows spelling, both of
// its copies; an address whose own name is that spelling shares the folder
// as case variants do. The log and standard error keep the address as it
// is, as on Linux; the dry run shows what the real run appends.
TEST(WindowsNames, RefusedNamesAreFiledUnderTheirWindowsSpelling) {
  REQUIRE_WINDOWS_PROGRAM();
  const std::vector<std::pair<std::string, std::string>> spelled = {
      {"con.tact@example.com", "con_.tact@example.com"},
      {"aux.desk@corp.example", "aux_.desk@corp.example"},
      {"NUL", "NUL_"},
      {"COM1", "COM1_"},
      {"lpt9.x", "lpt9_.x"},
      {"trail.", "trail_"},
      {"b|c@x", "b_c@x"},
      {"star*@x", "star_@x"},
      {"gt>@x", "gt_@x"}};
  Scratch dir;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const std::string& address = spelled[i].first;
    dir.write(messageName(i), e2e::mail(address, address));
  }
  const std::string meeting = "CON_.tact@example.com";
  dir.write("n.eml", e2e::mail(meeting, meeting, e2e::kJan13, "Another\r\n"));
  ExpectedRun expected;
  expected.startFrom(dir);
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    expected.message(messageName(i), spelled[i].first, spelled[i].first);
  }
  std::string stamp = e2e::kJan13.stamp;
  expected.log(e2e::getFileLine("n.eml") + e2e::readingLines(meeting, meeting, e2e::kJan13));
  for (std::string side : {"-R-1.eml", "-S-1.eml"}) {
    expected.log(e2e::copiedLine("n.eml", expected.in(meeting, stamp + side)));
    expected.files()[expected.in(spelled[0].second, stamp + side)] = dir.read("n.eml");
  }
  expected.move("n.eml");
  e2e::Tree onDisk;
  for (const auto& [path, bytes] : expected.files()) {
    std::string disk = path;
    for (const auto& [address, spelling] : spelled) {
      std::string folder = expected.root() + "/" + address;
      if (disk == folder || disk.starts_with(folder + "/")) {
        disk = expected.root() + "/" + spelling + disk.substr(folder.size());
      }
    }
    onDisk[disk] = bytes;
  }
  expected.files() = onDisk;
  expected.check(dir, runAfterADryRun(dir));
}

// A downloaded message carries its download mark in the stream
// Zone.Identifier, and each of its copies gets the mark too; a message
// without one gives copies without one. Wine keeps a file's stream as a
// Unix file beside it, named "<file>:Zone.Identifier", which the tree
// shows: on Windows the mark travels with the message into the backup
// folder, while Wine's move leaves that file where it was.
TEST(WindowsStreams, CopiesKeepTheDownloadMarkOfTheirMessage) {
  REQUIRE_WINDOWS_PROGRAM();
  const std::string mark = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://example.com/\r\n";
  Scratch dir;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  dir.write("a.eml:Zone.Identifier", mark);
  dir.write("b.eml", e2e::mail("cleo", "bo.lind", e2e::kFeb2));
  ExpectedRun expected;
  expected.startFrom(dir);
  expected.message("a.eml", "anna.berg", "bo.lind");
  expected.message("b.eml", "cleo", "bo.lind", e2e::kFeb2);
  for (const std::string& copy : {expected.in("bo.lind", e2e::kJan13.stamp + "-R.eml"),
                                  expected.in("anna.berg", e2e::kJan13.stamp + "-S.eml")}) {
    expected.files()[copy + ":Zone.Identifier"] = mark;
  }
  expected.check(dir, dir.run());
}

// Windows names are case-insensitive: two addresses that differ in case
// only share the folder of the first, and their copies are numbered there.
TEST(WindowsNames, AddressesThatDifferInCaseShareOneFolder) {
  REQUIRE_WINDOWS_PROGRAM();
  Scratch dir;
  dir.write("a.eml", e2e::mail("cleo", "Anna"));
  dir.write("b.eml", e2e::mail("cleo", "anna", e2e::kJan13, "Second\r\n"));
  ExpectedRun expected;
  expected.startFrom(dir);
  expected.message("a.eml", "cleo", "Anna");
  std::string stamp = e2e::kJan13.stamp;
  expected.log(e2e::getFileLine("b.eml") + e2e::readingLines("cleo", "anna", e2e::kJan13) +
               e2e::copiedLine("b.eml", expected.in("anna", stamp + "-R-1.eml")));
  expected.files()[expected.in("Anna", stamp + "-R-1.eml")] = dir.read("b.eml");
  expected.copy("b.eml", "cleo", stamp + "-S");
  expected.move("b.eml");
  expected.check(dir, runAfterADryRun(dir));
}

// Old mail carries Latin-1 in its headers. Such an address is filed under
// its Windows-1252 reading, its own folder and the one its UTF-8 spelling
// names (sharing it as case variants do), while the log keeps the
// message's own bytes.
TEST(WindowsNames, AddressesThatAreNotUtf8AreReadAsWindows1252) {
  REQUIRE_WINDOWS_PROGRAM();
  const std::string latinU = "J\xFCrgen", latinO = "J\xF6rgen";
  const std::string utf8U = "J\xC3\xBCrgen", utf8O = "J\xC3\xB6rgen";
  Scratch dir;
  dir.write("a.eml", e2e::mail("cleo", latinU));
  dir.write("b.eml", e2e::mail("cleo", latinO));
  dir.write("c.eml", e2e::mail("cleo", utf8U, e2e::kJan13, "Third\r\n"));
  ExpectedRun expected;
  expected.startFrom(dir);
  expected.message("a.eml", "cleo", latinU);
  expected.message("b.eml", "cleo", latinO);
  std::string stamp = e2e::kJan13.stamp;
  expected.log(e2e::getFileLine("c.eml") + e2e::readingLines("cleo", utf8U, e2e::kJan13) +
               e2e::copiedLine("c.eml", expected.in(utf8U, stamp + "-R-1.eml")));
  expected.copy("c.eml", "cleo", stamp + "-S");
  expected.move("c.eml");
  // Wine keeps Windows names in UTF-8 on the Unix side.
  e2e::Tree onDisk;
  for (const auto& [path, bytes] : expected.files()) {
    std::string unix = path;
    for (auto [from, to] : {std::pair(latinU, utf8U), std::pair(latinO, utf8O)}) {
      if (std::size_t at = unix.find(from); at != std::string::npos)
        unix.replace(at, from.size(), to);
    }
    onDisk[unix] = bytes;
  }
  onDisk[expected.in(utf8U, stamp + "-R-1.eml")] = dir.read("c.eml");
  expected.files() = onDisk;
  expected.check(dir, runAfterADryRun(dir));
}

// Names in any script, in message files and addresses, come out byte for
// byte on both systems.
TEST(Names, NonAsciiNamesRoundTripExactly) {
  const std::vector<std::string> names = {"J\xC3\xB6rg M\xC3\xBCller",         // Latin
                                          "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",  // Cyrillic
                                          "\xE5\xB1\xB1\xE7\x94\xB0",          // CJK
                                          "\xF0\x9F\x93\xA7 post"};            // emoji
  Scratch dir;
  for (const std::string& name : names) dir.write(name + ".eml", e2e::mail(name + "@from", name));
  ExpectedRun expected;
  expected.startFrom(dir);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) expected.message(name + ".eml", name + "@from", name);
  expected.check(dir, dir.run());
}

// More than 260 characters in all: a working folder whose own path is 100
// characters long (as Windows writes it, "Z:\..." under Wine) and an address
// of 200 characters; and the empty and "." addresses, which the long form
// of a path must resolve as POSIX does.
TEST(Paths, LongPathsAndDotAddressesWorkAsOnLinux) {
  std::string base = "/tmp/postvane-long-" + std::string(59, 'w');  // 78 characters
  ASSERT_EQ(base.size(), 78u);
  ASSERT_TRUE(::mkdir(base.c_str(), 0755) == 0 || errno == EEXIST);
  {
    Scratch dir(base);  // base + "/postvane-e2e-XXXXXX": 98 characters, 100 with "Z:"
    ASSERT_EQ(dir.path().size(), 98u);
    std::string address(200, 'a');
    dir.write("a.eml", e2e::mail("anna.berg", address));
    dir.write("b.eml", e2e::mail(";", "."));  // ";" is cleaned away: an empty address
    ExpectedRun expected;
    expected.startFrom(dir);
    expected.message("a.eml", "anna.berg", address);
    expected.message("b.eml", e2e::readingLines(";", ".", e2e::kJan13), e2e::kJan13.stamp, ".", "");
    expected.check(dir, dir.run());
  }
  ::rmdir(base.c_str());
}

}  // namespace
