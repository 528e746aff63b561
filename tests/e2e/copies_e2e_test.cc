// The copies of messages as a user sees them: the road of one message, the
// copies under the sorting root byte for byte, the folders their addresses
// give, what stands at a copy name, and the copy failures that the log
// reports. Numbering has its own file, and so have moves.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::copiedLine;
using e2e::errorBlock;
using e2e::getFileLine;
using e2e::kFeb2;
using e2e::kJan13;
using e2e::mail;
using e2e::readingLines;

// Bytes of every value, without a line feed that could start a header line.
std::string binaryBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return body;
}

// A run in a fresh folder; `expected` is told what stands there once the
// test has prepared it.
class Copies : public ::testing::Test {
 protected:
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
};

// The anchor: one message's whole road, entry by entry.
TEST(CopiesRoad, RoadOfOneMessage) {
  e2e::Scratch dir;
  const std::string root = e2e::rootName(), backup = e2e::backupName();
  std::string a =
      "From: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\nDate: " + kJan13.header +
      "\r\n\r\nHello\r\n";
  dir.write("a.eml", a);
  e2e::RunResult r = dir.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog(getFileLine("a.eml") + readingLines("anna.berg", "bo.lind", kJan13) +
                               e2e::rootMadeLine(root) + e2e::folderMadeLine("bo.lind") +
                               copiedLine("a.eml", root + "/bo.lind/2015-01-13-101305-R.eml") +
                               e2e::folderMadeLine("anna.berg") +
                               copiedLine("a.eml", root + "/anna.berg/2015-01-13-101305-S.eml") +
                               e2e::backupMadeLine(backup) + e2e::movedLine("a.eml"),
                           2, 1));
  EXPECT_EQ(r.stderrBytes, e2e::consoleText({"bo.lind", "anna.berg"}, 1));
  EXPECT_EQ(dir.files(), (e2e::Tree{{root, "<dir>"},
                                    {root + "/bo.lind", "<dir>"},
                                    {root + "/bo.lind/2015-01-13-101305-R.eml", a},
                                    {root + "/anna.berg", "<dir>"},
                                    {root + "/anna.berg/2015-01-13-101305-S.eml", a},
                                    {backup, "<dir>"},
                                    {backup + "/a.eml", a}}));
}

TEST(CopiesRoad, FirstRunLogLineByLineAndTheNextRunsBanner) {
  e2e::Scratch dir;
  const std::string root = e2e::rootName(), backup = e2e::backupName();
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  ASSERT_EQ(dir.run().exitCode, 0);
  ASSERT_EQ(dir.run().exitCode, 0);
  std::string log = e2e::maskBanners(dir.read("Postvane.log"));
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(log.substr(at));
      break;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  std::vector<std::string> first = {
      "",
      "===",
      "Executing at <time>",
      "Get File: a.eml",
      "From: anna.berg To: bo.lind Date: " + kJan13.header,
      "Date Convert From: " + kJan13.part +
          " By Fromat: 2 Jan 2006 15:04:05 -0700 To: 2015-01-13-101305",
      "Make Root Folder: " + root,
      "Make Folder: bo.lind",
      "File Copied: a.eml To: " + root + "/bo.lind/2015-01-13-101305-R.eml",
      "Make Folder: anna.berg",
      "File Copied: a.eml To: " + root + "/anna.berg/2015-01-13-101305-S.eml",
      "Make Backup Folder: " + backup,
      "File Moved: a.eml",
      "",
      "All Folder Created: 2",
      "All Emails Moved: 1",
      "",
      "Finished at <time>",
      "",
      "",
  };
  // The second run finds nothing to do; its banner adds one empty line.
  std::vector<std::string> second = {"",
                                     "===",
                                     "Executing at <time>",
                                     "",
                                     "All Folder Created: 0",
                                     "All Emails Moved: 0",
                                     "",
                                     "Finished at <time>",
                                     "",
                                     "",
                                     ""};
  std::vector<std::string> whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(lines, whole);
}

// "m<k>.eml", built by appending: GCC 12 at -O2 warns falsely (-Wrestrict)
// on "m" + std::to_string(k).
std::string numberedName(std::size_t k) {
  std::string name(1, 'm');
  name += std::to_string(k);
  name += ".eml";
  return name;
}

// Copies must be the message's bytes whatever their size: across the copy
// buffer's edges, with every byte value, and for a file of headers alone.
TEST_F(Copies, AreByteExact) {
  std::string head = mail("anna.berg", "bo.lind", kJan13, "");
  const std::vector<std::string> texts = {
      head,
      head + binaryBody(32768 - head.size()),
      head + binaryBody(32769 - head.size()),
      head + binaryBody(100000),
  };
  for (std::size_t k = 0; k < texts.size(); ++k) {
    dir.write(numberedName(k), texts[k]);
  }
  expected.startFrom(dir);
  for (std::size_t k = 0; k < texts.size(); ++k) {
    expected.message(numberedName(k), "anna.berg", "bo.lind");
  }
  expected.check(dir, dir.run());
}

TEST_F(Copies, MessageToAndFromTheSameAddressFillsOneFolder) {
  dir.write("a.eml", mail("bo.lind", "bo.lind"));
  expected.startFrom(dir).message("a.eml", "bo.lind", "bo.lind");
  expected.check(dir, dir.run());
}

TEST_F(Copies, MissingHeadersFileUnderNotFound) {
  dir.write("a.eml", "Subject: nothing to go by\r\n\r\nHello\r\n");
  expected.startFrom(dir).message("a.eml", e2e::notFoundLine(), "NotFound", "NotFound", "NotFound");
  expected.check(dir, dir.run());
}

// Empty and undisclosed addresses make no copy and no line; the test for
// "undisclosed" is on the address as received, before the clean-up.
TEST_F(Copies, EmptyAndUndisclosedAddressesAreSkipped) {
  dir.write("a.eml", mail("<>", "<>"));
  dir.write("b.eml", mail("anna.berg", "undisclosed-recipients:;", kFeb2));
  dir.write("c.eml", mail("anna.berg", "Undisclosed recipients:;"));
  dir.write("d.eml", mail("Bo <undisclosed>", "undis;closed", kFeb2));
  expected.startFrom(dir);
  expected.log(getFileLine("a.eml") + readingLines("", "", kJan13)).move("a.eml");
  expected.log(getFileLine("b.eml") + readingLines("anna.berg", "undisclosed-recipients:;", kFeb2))
      .copy("b.eml", "anna.berg", kFeb2.stamp + "-S")
      .move("b.eml");
  expected.message("c.eml", readingLines("anna.berg", "Undisclosed recipients:;", kJan13),
                   kJan13.stamp, "Undisclosed recipients", "anna.berg");
  expected.log(getFileLine("d.eml") + readingLines("undisclosed", "undis;closed", kFeb2))
      .copy("d.eml", "undisclosed", kFeb2.stamp + "-R")
      .move("d.eml");
  expected.check(dir, dir.run());
}

// What the clean-up makes of an address is the folder; an address that it
// empties, '.' and '..' all file their copy in the sorting root itself.
TEST_F(Copies, CleanedAddressesNameTheFolders) {
  struct Case {
    std::string from, to;
    const e2e::Date& date;
    std::string toFolder, fromFolder;
  };
  const Case cases[] = {
      {"anna+news", "bo.lind , cleo", kJan13, "bo.lind", "annanews"},
      {"Lind, Bo", "o'neil", kJan13, "oneil", "Lind Bo"},
      {"=?utf-8?q?J=C3=B6rg?=", ";", kJan13, "", "utf-8qJC3B6rg"},
      {".", "..", kFeb2, "", "."},
      {": ; =", "cleo", kFeb2, "cleo", ""},
  };
  char name[] = "a.eml";
  for (const Case& c : cases) {
    dir.write(name, mail(c.from, c.to, c.date));
    ++name[0];
  }
  expected.startFrom(dir);
  name[0] = 'a';
  for (const Case& c : cases) {
    expected.message(name, readingLines(c.from, c.to, c.date), c.date.stamp, c.toFolder,
                     c.fromFolder);
    ++name[0];
  }
  expected.check(dir, dir.run());
}

// Whatever stands at a copy name stays as it is: a file keeps its bytes and
// a dangling symbolic link is not followed, so its target never comes into
// being. No query of the name comes before the copy: its naming, which never
// replaces, finds the name taken and takes the next number.
TEST(CopyNames, WhatStandsAtACopyNameIsNeverTouched) {
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
  dir.makeDir(expected.root());
  dir.makeDir(expected.root() + "/bo.lind");
  dir.makeDir(expected.root() + "/anna.berg");
  std::string plainR = expected.in("bo.lind", "2015-01-13-101305-R.eml");
  std::string plainS = expected.in("anna.berg", "2015-01-13-101305-S.eml");
  dir.write(plainR, "someone else's file");
  ASSERT_EQ(::symlink("../../victim", dir.at(plainS).c_str()), 0);
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.check(dir, dir.run());
}

// A name that the file system itself refuses at the copy's naming (as FAT
// refuses a name holding "*" with EINVAL) keeps the system's own message,
// and, since it would be refused on every run, the message is filed with
// its other copy and told so.
TEST_F(Copies, NamingRefusedByTheFileSystemFilesTheOtherCopy) {
  E2E_REQUIRE_STRACE();
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  std::string pathR = expected.in("bo.lind", "2015-01-13-101305-R.eml");
  expected.startFrom(dir).log(getFileLine("a.eml") + readingLines("anna.berg", "bo.lind", kJan13));
  expected.refusedCopy("a.eml", "bo.lind", kJan13.stamp + "-R",
                       "link " + pathR + ": Invalid argument", false);
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S").move("a.eml");
  e2e::Scratch traceDir;
  expected.check(
      dir, dir.run(e2e::underStrace({"--quiet=all", "-o", traceDir.at("trace"), "-e",
                                     "trace=linkat", "-e", "inject=linkat:error=EINVAL:when=1"})));
  EXPECT_EQ(e2e::tamperedCalls(traceDir.read("trace")), 1) << "the injection missed";
}

// The platform refuses a name with a zero byte instead of letting the C
// library cut it there, so nothing is made under the cut name. The folder
// cannot be looked at, so it counts as present and is not announced.
TEST_F(Copies, AddressWithAZeroByteIsRefusedAndMakesNothing) {
  std::string address("bo\0lind", 7);
  dir.write("a.eml", mail("anna.berg", address));
  std::string pathR = expected.in(address, "2015-01-13-101305-R.eml");
  expected.startFrom(dir).log(getFileLine("a.eml") + readingLines("anna.berg", address, kJan13));
  expected.refusedCopy("a.eml", address, kJan13.stamp + "-R",
                       "open " + pathR + ": invalid argument");
  expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S").move("a.eml");
  expected.check(dir, dir.run());
}

// A crafted address reaches a terminal with its control bytes escaped; a
// pipe, the folder name and the log get the bytes as they are.
TEST(CopyNames, ControlBytesOfAnAddressAreEscapedOnATerminalOnly) {
  const std::string address = "a\x1B[2Jb\rc\x7F";
  for (e2e::Stderr mode : {e2e::Stderr::pipe, e2e::Stderr::terminal}) {
    SCOPED_TRACE(mode == e2e::Stderr::terminal ? "on a terminal" : "to a pipe");
    if (mode == e2e::Stderr::terminal) {
      E2E_REQUIRE_POSIX_BINARY("a pseudo-terminal");
    }
    e2e::Scratch dir;
    dir.write("a.eml", mail("anna.berg", address));
    e2e::ExpectedRun expected;
    expected.startFrom(dir).message("a.eml", "anna.berg", address);
    e2e::RunOptions options;
    options.stderrMode = mode;
    e2e::RunResult r = dir.run(options);
    if (mode == e2e::Stderr::terminal) {
      EXPECT_EQ(r.stderrBytes, e2e::consoleText({"a\\x1B[2Jb\\x0Dc\\x7F", "anna.berg"}, 1));
      r.stderrBytes = expected.console();  // the rest is the same as through a pipe
    }
    expected.check(dir, r);
  }
}

}  // namespace
