/*
 * Runs the copy step and its two text helpers through tables of cases. The first tests call
 * cleanAddress and emailLine directly and compare strings. The rest work on an in-memory system: a
 * row arranges files, folders and failures, the message is opened, mProc runs once, and then the
 * log, standard error, the folder count and the files under the sorting root are compared whole. A
 * line too many therefore fails a row just as a missing one does. The arrangement has to come
 * before the open, since some rows take the message away or make its open fail.
 */
#include "filing/copy.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/fake/fake_system.h"
#include "run/run.h"
#include "tests/support/log_test_support.h"

namespace {

using postvane::cleanAddress;
using postvane::emailLine;
using postvane::testing::errorBlock;
using Op = sys::FakeSystem::Op;

// Rows are written as plain literals, which end at their first zero byte when they become strings;
// an address with such a byte needs an explicit length and so has its own test below.
struct CleanCase {
  std::string address;
  std::string folder;
};

// Each of the removed characters, alone between two letters, so that a
// character missing from the set (or one too many) shows by its row.
TEST(CleanAddress, RemovesEachOfTheThirteenCharacters) {
  // Written out again because the set in copy.cc is private to that file; a character added or
  // removed there has to be changed here too.
  const std::string removed = "=+\\/!&':;,\"?<";
  // Each escaped pair in the literal counts as one character. The check stops the test if the list
  // itself was mistyped, before the loop could pass with a character left out.
  ASSERT_EQ(removed.size(), 13u);
  for (char c : removed) {
    // The letters on both sides keep the character away from the ends, so the trim cannot be what
    // removed it.
    EXPECT_EQ(cleanAddress(std::string("a") + c + "b"), "ab")
        << "character 0x" << std::hex << static_cast<int>(c);
  }
  // The doubled set shows that repeated characters go as well, and that an address with nothing
  // left gives an empty name.
  EXPECT_EQ(cleanAddress(removed + removed), "");
}

// The rows follow the order in cleanAddress: remove, trim, then compare with "..". So ".;." loses
// its semicolon, becomes ".." and ends empty, while "../.." loses its slash and stays as "....",
// which is an ordinary name and does not climb out of a folder.
TEST(CleanAddress, ExamplesOfFolderNames) {
  const CleanCase cases[] = {
      {"anna+news", "annanews"},
      {"o'neil", "oneil"},
      {"Lind, Bo", "Lind Bo"},
      {"bo.lind ", "bo.lind"},
      {"=?utf-8?q?J=C3=B6rg?=", "utf-8qJC3B6rg"},
      {"Undisclosed recipients:;", "Undisclosed recipients"},
      {"NotFound", "NotFound"},
      // Letters keep their case; what is left of the address is not decoded.
      {"Bo.Lind@Example.ORG", "Bo.Lind@Example.ORG"},
      // Kept: characters outside the set, inner white space and control
      // bytes, and every byte from 0x80 up.
      {"a>b*c|d(e)[f]{g}@h", "a>b*c|d(e)[f]{g}@h"},
      {"a b\tc\x01\x1B\x7F"
       "d",
       "a b\tc\x01\x1B\x7F"
       "d"},
      {"J\xC3\xB6rg\x80\xFF", "J\xC3\xB6rg\x80\xFF"},
      // Only removed characters and white space: empty, not skipped.
      {";", ""},
      {" ", ""},
      {" : ; = ", ""},
      // The trim runs after the removal, so white space behind a removed
      // character goes as well.
      {"bo.lind ,", "bo.lind"},
      {"; bo.lind", "bo.lind"},
      // White space by the Unicode property, decoded as UTF-8.
      {"\t\r\n\v\fbo\xC2\xA0", "bo"},
      {"\xE3\x80\x80"
       "bo\xE2\x80\xAF",
       "bo"},
      {"\xC2\x85"
       "bo\xE2\x80\x8A",
       "bo"},
      // A lone 0xA0 from an 8-bit character set is no white space.
      {"bo\xA0", "bo\xA0"},
      {"\xA0 bo", "\xA0 bo"},
      // No copy may leave the sorting root: ".." becomes empty, whether it
      // was written so or came out of the removal and the trim.
      {".", "."},
      {"..", ""},
      {" .. ", ""},
      {".\\.", ""},
      {".;.", ""},
      {"../..", "...."},
      {"...", "..."},
      {"..a", "..a"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(cleanAddress(c.address), c.folder) << "address '" << c.address << "'";
  }
}

// A zero byte is data like any other here; the platform refuses the name.
TEST(CleanAddress, KeepsAZeroByte) {
  // The lengths are needed because the literals would otherwise stop at "a". Four bytes go in, the
  // semicolon is removed, and three come out with the zero byte still in the middle.
  EXPECT_EQ(cleanAddress(std::string("a\0b;", 4)), std::string("a\0b", 3));
}

struct LineCase {
  std::string address;
  bool terminal;
  std::string line;
};

// The same address appears with and without a terminal, so a row pair differs by the flag alone.
// Of an escape sequence only the escape byte is rewritten: "[2J" is printable and stays, harmless
// without the byte before it.
TEST(EmailLine, EscapesControlBytesOnlyForATerminal) {
  const LineCase cases[] = {
      {"bo.lind", false, "Email: bo.lind\n"},
      {"bo.lind", true, "Email: bo.lind\n"},
      {"", true, "Email: \n"},
      {"a\x1B[2Jb\rc", false, "Email: a\x1B[2Jb\rc\n"},
      {"a\x1B[2Jb\rc", true, "Email: a\\x1B[2Jb\\x0Dc\n"},
      {std::string("a\0b", 3), false, std::string("Email: a\0b\n", 11)},
      {std::string("a\0b", 3), true, "Email: a\\x00b\n"},
      // Space, printable ASCII, a backslash and bytes from 0x80 up are no
      // control bytes.
      {" ~\\x J\xC3\xB6rg \x80\x9B\xFF", true, "Email:  ~\\x J\xC3\xB6rg \x80\x9B\xFF\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(emailLine(c.address, c.terminal), c.line)
        << "address '" << c.address << "' terminal " << c.terminal;
  }
}

TEST(EmailLine, EveryControlByteBecomesItsUpperCaseEscape) {
  const char* hex = "0123456789ABCDEF";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 0x100; ++b) {
    std::string address(1, static_cast<char>(b));
    // Bytes from 0x80 up stay as they are, since they also occur inside UTF-8 letters.
    bool control = b < 0x20 || b == 0x7F;
    // The high four bits choose the first digit and the low four the second: 0x1B gives 1 and 11,
    // hence "\x1B". A line feed becomes "\x0A", so on a terminal an address cannot start a second
    // line.
    std::string shown = control ? std::string("\\x") + hex[b >> 4] + hex[b & 15] : address;
    EXPECT_EQ(emailLine(address, true), "Email: " + shown + "\n") << "byte " << b;
    EXPECT_EQ(emailLine(address, false), "Email: " + address + "\n") << "byte " << b;
  }
}

// --- mProc on the in-memory system ------------------------------------------

const std::string kRoot = "AllMails 2015-01-20";
// Built from kRoot at start-up. Objects of one source file are initialised in the order they are
// defined, so the constants and the table below must stay after the ones they use.
const std::string kBo = kRoot + "/bo.lind";
// The same path that mProc builds for "bo.lind" before a number and the extension are added; rows
// append ".eml" or "-1.eml" themselves.
const std::string kCopy = kBo + "/2015-01-13-101305-R";
// As mail is stored on Unix: bare line feeds and an 8-bit byte.
const std::string kMessage =
    "From: Anna Berg <anna.berg>\nTo: Bo Lind <bo.lind>\n"
    "Date: Tue, 13 Jan 2015 10:13:05 +0100\n\nGr\xFC\xDF"
    "e\n";

// The line that ends the log of each row. It is written for failed copies too and then names the
// copy that was attempted, so it proves nothing about a file; the `copies` field does that.
std::string copied(const std::string& fPath, const std::string& AslName = "a.eml") {
  return "File Copied: " + AslName + " To: " + fPath + "\r\n";
}

// Rows are filled by position, so a new field belongs at the end with a default, or the rows must
// all be changed.
struct CopyCase {
  const char* why;
  // May be null, for a row that starts with nothing but the message; the test checks before
  // calling it.
  std::function<void(sys::FakeSystem&)> arrange;
  // The address as mProc receives it, before cleaning.
  std::string FolName;
  std::string log;      // everything the call logged
  std::string console;  // everything it wrote to standard error
  // Counts address folders that this call made. The sorting root is not counted: the first row
  // makes both and expects 1.
  int FldCnt;
  // Every file under the sorting root afterwards.
  std::map<std::string, std::string> copies;
  // The name under which the message is opened. "a.eml" is added to the system in any case, so
  // another name must be provided by `arrange`.
  std::string AslName = "a.eml";
  bool terminal = false;
};

// Adding the inner folder brings the sorting root into being too, which is why rows starting from
// here expect no line about the root.
void existingTree(sys::FakeSystem& fs) {
  fs.addFolder(kBo);
}

// The length keeps the zero byte and the "x" behind it; without it the name would be just "bo".
const std::string kZeroByteName("bo\0x", 4);
// Logged after the attempt, whether or not it succeeded; a failed one has its error block in front
// of this line.
const std::string kRootLine = "Make Root Folder: " + kRoot + "\r\n";
const std::string kFolderLine = "Make Folder: bo.lind\r\n";
const std::string kFirstLines = kRootLine + kFolderLine;

// Each log is spelled out in the order mProc writes it: root, address folder, error of the copy,
// then the closing line. A failure does not cut this short: when the root cannot be made, the
// address folder and the copy are still tried and log failures of their own.
const CopyCase kCopyCases[] = {
    {"first copy of the run makes the root and the folder",
     nullptr,
     "bo.lind",
     kFirstLines + copied(kCopy + ".eml"),
     "Email: bo.lind\n",
     1,
     {{kCopy + ".eml", kMessage}}},
    {"a notice that the copy's making gave goes to standard error, the copy is made as any",
     [](sys::FakeSystem& fs) {
       // With the folders in place no "Email: " line is due, so the notice is all that standard
       // error may hold.
       existingTree(fs);
       fs.giveCopyNotice("postvane: the volume keeps no download marks\n");
     },
     "bo.lind",
     copied(kCopy + ".eml"),
     "postvane: the volume keeps no download marks\n",
     0,
     {{kCopy + ".eml", kMessage}}},
    {"folders in place: no lines, no count",
     existingTree,
     "bo.lind",
     copied(kCopy + ".eml"),
     "",
     0,
     {{kCopy + ".eml", kMessage}}},
    {"taken names are numbered",
     [](sys::FakeSystem& fs) {
       // Creation answers "exists" for number 0 and then for 1, so 2 is the first to succeed.
       // Adding a file also creates the folders above it.
       fs.addFile(kCopy + ".eml", "one");
       fs.addFile(kCopy + "-1.eml", "two");
     },
     "bo.lind",
     copied(kCopy + "-2.eml"),
     "",
     0,
     {{kCopy + ".eml", "one"}, {kCopy + "-1.eml", "two"}, {kCopy + "-2.eml", kMessage}}},
    {"a free gap is taken again",
     [](sys::FakeSystem& fs) {
       // A new Run starts at the plain name and goes up by one, so it stops at the free 1 and
       // never reaches the taken 2.
       fs.addFile(kCopy + ".eml", "one");
       fs.addFile(kCopy + "-2.eml", "three");
     },
     "bo.lind",
     copied(kCopy + "-1.eml"),
     "",
     0,
     {{kCopy + ".eml", "one"}, {kCopy + "-1.eml", kMessage}, {kCopy + "-2.eml", "three"}}},
    {"a folder at the plain name counts as taken",
     [](sys::FakeSystem& fs) { fs.addFolder(kCopy + ".eml"); },
     "bo.lind",
     copied(kCopy + "-1.eml"),
     "",
     0,
     {{kCopy + "-1.eml", kMessage}}},
    {"the address is cleaned into the folder name",
     existingTree,
     "Bo, Lind+news",
     "Make Folder: Bo Lindnews\r\n" + copied(kRoot + "/Bo Lindnews/2015-01-13-101305-R.eml"),
     "Email: Bo Lindnews\n",
     1,
     {{kRoot + "/Bo Lindnews/2015-01-13-101305-R.eml", kMessage}}},
    {"capital Undisclosed is an address like any other",
     existingTree,
     "Undisclosed recipients:;",
     "Make Folder: Undisclosed recipients\r\n" +
         copied(kRoot + "/Undisclosed recipients/2015-01-13-101305-R.eml"),
     "Email: Undisclosed recipients\n",
     1,
     {{kRoot + "/Undisclosed recipients/2015-01-13-101305-R.eml", kMessage}}},
    {"an address cleaned to nothing files into the root",
     nullptr,
     " ; ",
     "Make Root Folder: " + kRoot + "\r\n" + copied(kRoot + "//2015-01-13-101305-R.eml"),
     "",
     0,
     {{kRoot + "/2015-01-13-101305-R.eml", kMessage}}},
    {"an address of one full stop files into the root",
     existingTree,
     ".",
     copied(kRoot + "/./2015-01-13-101305-R.eml"),
     "",
     0,
     {{kRoot + "/2015-01-13-101305-R.eml", kMessage}}},
    {"control bytes are escaped on a terminal, not in the log",
     existingTree,
     "bo\x1B[2J",
     "Make Folder: bo\x1B[2J\r\n" + copied(kRoot + "/bo\x1B[2J/2015-01-13-101305-R.eml"),
     "Email: bo\\x1B[2J\n",
     1,
     {{kRoot + "/bo\x1B[2J/2015-01-13-101305-R.eml", kMessage}},
     "a.eml",
     true},

    // Folders that cannot be made: each failure is logged before the line
    // of its folder, nothing is announced or counted, and the copy cannot be
    // created.
    {"the root cannot be made",
     [](sys::FakeSystem& fs) { fs.fail(Op::makeDir, kRoot).message("access refused"); },
     "bo.lind",
     errorBlock("mkdir " + kRoot + ": access refused") + kRootLine +
         errorBlock("mkdir " + kBo + ": no such entry") + kFolderLine +
         errorBlock("open " + kCopy + ".eml: no such entry") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the address folder cannot be made",
     [](sys::FakeSystem& fs) { fs.fail(Op::makeDir, kBo).message("access refused"); },
     "bo.lind",
     kRootLine + errorBlock("mkdir " + kBo + ": access refused") + kFolderLine +
         errorBlock("open " + kCopy + ".eml: no such entry") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the address folder was made meanwhile: no failure, and not counted",
     [](sys::FakeSystem& fs) {
       fs.addFolder(kRoot);
       // The query still says "not found", so the folder is tried and its line logged. Making it
       // then finds it there, which is neither a failure nor a folder made by this run, so it is
       // not announced or counted.
       fs.race(Op::makeDir, kBo, [&fs] { fs.addFolder(kBo); });
     },
     "bo.lind",
     kFolderLine + copied(kCopy + ".eml"),
     "",
     0,
     {{kCopy + ".eml", kMessage}}},

    // Queries that fail for another reason than "not found".
    {"root query refused: the root is taken as present",
     [](sys::FakeSystem& fs) {
       fs.addFolder(kRoot);
       // makeRootIfMissing acts on a clear "not found" and nothing else, so an unknown answer
       // leads to no attempt and no line.
       fs.fail(Op::query, kRoot);
     },
     "bo.lind",
     "Make Folder: bo.lind\r\n" + copied(kCopy + ".eml"),
     "Email: bo.lind\n",
     1,
     {{kCopy + ".eml", kMessage}}},
    {"address folder query refused: neither made nor announced nor counted",
     [](sys::FakeSystem& fs) {
       fs.addFolder(kRoot);
       // The folder really is missing here. An unknown answer still stops the step before it makes
       // anything, and the copy's creation then reports the missing folder.
       fs.fail(Op::query, kBo).message("access refused");
     },
     "bo.lind",
     errorBlock("open " + kCopy + ".eml: no such entry") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the sorting root is a symbolic link: nothing written through it, and told",
     [](sys::FakeSystem& fs) {
       // The link's target exists, so the refusal can come only from the link and not from a path
       // that leads nowhere.
       fs.addFolder("elsewhere");
       fs.addLink(kRoot, "elsewhere", false);
     },
     "bo.lind",
     errorBlock("open " + kCopy + ".eml: a symbolic link on the way") + copied(kCopy + ".eml"),
     "postvane: " + kRoot + " is a symbolic link; not followed\n",
     0,
     {}},
    {"a zero byte in the address is refused by every call",
     existingTree,
     kZeroByteName,
     errorBlock("open " + kRoot + "/" + kZeroByteName +
                "/2015-01-13-101305-R.eml: invalid argument") +
         copied(kRoot + "/" + kZeroByteName + "/2015-01-13-101305-R.eml"),
     "",
     0,
     {}},
    {"copy name query refused: the create finds the name taken and goes on",
     [](sys::FakeSystem& fs) {
       fs.addFile(kCopy + ".eml", "one");
       // writeCopy does not query names before creating: the creation itself answers that the name
       // is taken, so a failing query cannot lead to an overwrite.
       fs.fail(Op::query, kCopy + ".eml");
     },
     "bo.lind",
     copied(kCopy + "-1.eml"),
     "",
     0,
     {{kCopy + ".eml", "one"}, {kCopy + "-1.eml", kMessage}}},

    // The message and the copy.
    {"the message is gone: no copy",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       fs.remove("a.eml");
     },
     "bo.lind",
     errorBlock("open a.eml: no such entry") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the message cannot be opened: no copy, the line names the one it was for",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The plain name is taken, so firstFree moves on and the closing line names "-1.eml",
       // although no such file is made.
       fs.addFile(kCopy + ".eml", "an earlier copy");
       fs.fail(Op::openRead, "a.eml").message("locked by another program");
     },
     "bo.lind",
     errorBlock("open a.eml: locked by another program") + copied(kCopy + "-1.eml"),
     "",
     0,
     {{kCopy + ".eml", "an earlier copy"}}},
    {"the copy cannot be created: nothing written",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The failure is not of the kind "exists", so no further number is tried.
       fs.fail(Op::createNew).message("read-only file system");
     },
     "bo.lind",
     errorBlock("open " + kCopy + ".eml: read-only file system") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the message cannot be opened: no copy is even tried",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       fs.fail(Op::openRead).message("locked");
       // Would put "read-only" into the log if the creation were reached; the expected log has the
       // open's failure alone.
       fs.fail(Op::createNew).message("read-only");
     },
     "bo.lind",
     errorBlock("open a.eml: locked") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the read fails part-way: the copy, never named, leaves nothing",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The error names the message and not the copy, so toldOfFreeName leaves its text as it is.
       fs.fail(Op::copyStream, "a.eml").afterBytes(10).message("device error");
     },
     "bo.lind",
     errorBlock("read a.eml: device error") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the write fails part-way: the copy, never named, leaves nothing",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // Here the error names the copy, so it is told again with the lowest free name, which is
       // still the plain one because the unfinished copy never had it.
       fs.fail(Op::copyStream, kCopy + ".eml").afterBytes(7).message("no room left");
     },
     "bo.lind",
     errorBlock("write " + kCopy + ".eml: no room left") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
    {"the message is a folder: nothing to copy, no copy, the failed read",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // A file inside "x.eml" makes that name a folder. It opens without an error, and the
       // one-byte read in mProc is what yields the failure to log.
       fs.addFile("x.eml/inner.eml", "inner");
     },
     "bo.lind",
     errorBlock("read x.eml: is a folder") + copied(kCopy + ".eml", "x.eml"),
     "",
     0,
     {},
     "x.eml"},

    // Another process takes the chosen name between the query and the create.
    {"a name taken after its query: the next number, theirs untouched",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The name is taken just as the creation asks for it; the answer "exists" sends the loop on
       // to number 1.
       fs.race(Op::createNew, kCopy + ".eml", [&fs] { fs.addFile(kCopy + ".eml", "theirs"); });
     },
     "bo.lind",
     copied(kCopy + "-1.eml"),
     "",
     0,
     {{kCopy + ".eml", "theirs"}, {kCopy + "-1.eml", kMessage}}},
    {"two names taken one after the other",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The race comes at the naming, after the message was written. Only the naming is repeated,
       // with 1 and then 2; the content is not copied again.
       fs.race(Op::nameCopy, kCopy + ".eml", [&fs] { fs.addFile(kCopy + ".eml", "theirs"); });
       fs.race(Op::nameCopy, kCopy + "-1.eml", [&fs] { fs.addFile(kCopy + "-1.eml", "more"); });
     },
     "bo.lind",
     copied(kCopy + "-2.eml"),
     "",
     0,
     {{kCopy + ".eml", "theirs"}, {kCopy + "-1.eml", "more"}, {kCopy + "-2.eml", kMessage}}},
    {"an empty address when the root's look failed: the root is not made as its folder",
     [](sys::FakeSystem& fs) { fs.fail(Op::query, kRoot); },
     ";",
     errorBlock("open " + kRoot + "//2015-01-13-101305-R.eml: no such entry") +
         copied(kRoot + "//2015-01-13-101305-R.eml"),
     "",
     0,
     {}},
    {"every free name said to be taken at its creation: the search ends",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The loop gives up at its 64th taken name. Numbering starts at 0, so the last one tried is
       // 63, and an "exists" failure keeps the name it ended at.
       fs.fail(Op::createNew).kind(sys::Failure::exists).message("entry exists");
     },
     "bo.lind",
     errorBlock("open " + kCopy + "-63.eml: entry exists") + copied(kCopy + "-63.eml"),
     "",
     0,
     {}},
    {"a taken name reported as another failure is not passed over",
     [](sys::FakeSystem& fs) {
       existingTree(fs);
       // The kind of the failure decides, not the name: without the kind "exists" the search ends
       // at once, and "-1.eml" is not tried.
       fs.fail(Op::createNew, kCopy + ".eml").message("access refused");
     },
     "bo.lind",
     errorBlock("open " + kCopy + ".eml: access refused") + copied(kCopy + ".eml"),
     "",
     0,
     {}},
};

// The message opened as the sweep opens it, once before its road; the
// calls of the open are left out of the call log.
postvane::Message opened(sys::FakeSystem& fs, const std::string& name) {
  // The values follow the order of the fields in Message, so a change to that struct has to be
  // matched here.
  postvane::Message message{name, nullptr, {}, {}, {}, {}};
  message.file = fs.openRead(name, message.openError);
  fs.clearCalls();
  return message;
}

std::map<std::string, std::string> underRoot(const sys::FakeSystem& fs) {
  std::map<std::string, std::string> copies;
  for (const auto& [path, bytes] : fs.files()) {
    // True when the path starts with the prefix. The slash keeps out a neighbour whose name merely
    // begins like the root; folders are not listed, as the map holds files only.
    if (path.rfind(kRoot + "/", 0) == 0) copies[path] = bytes;
  }
  return copies;
}

TEST(CopyStep, LogsFilesAndCountsEachCase) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    // Added before `arrange`, so that a row can remove it again.
    fs.addFile("a.eml", kMessage);
    fs.setStderrTerminal(c.terminal);
    if (c.arrange) c.arrange(fs);
    postvane::Run run(fs);
    // The paths that mProc builds start from this, so it must equal the root that the expected
    // texts use.
    run.mPlc = kRoot;
    {
      // The inner block ends the message's life before the checks. It owns the open file and the
      // named copies, so the count of open files below relies on this.
      postvane::Message message = opened(fs, c.AslName);
      postvane::mProc(run, message, "2015-01-13-101305-R", c.FolName);
    }
    EXPECT_EQ(fs.fileBytes("Postvane.log"), c.log);
    EXPECT_EQ(fs.stderrText(), c.console);
    EXPECT_EQ(run.FldCnt, c.FldCnt);
    EXPECT_EQ(underRoot(fs), c.copies);
    // One row removes the message; in the others the source must come through byte for byte.
    if (fs.isFile("a.eml")) {
      EXPECT_EQ(fs.fileBytes("a.eml"), kMessage);
    }
    EXPECT_EQ(fs.openCount(), 0) << "every file is closed by the end of the call";
  }
}

// Skipped addresses cost nothing: no query, no folder, no line, no count.
TEST(CopyStep, PassesOverEmptyAndUndisclosedAddresses) {
  // "undisclosed" is looked for in lower case and at any place in the address, hence the row with
  // text in front of it.
  for (const std::string FolName : {"", "undisclosed-recipients:;", "x undisclosed"}) {
    SCOPED_TRACE("address '" + FolName + "'");
    sys::FakeSystem fs;
    fs.addFile("a.eml", kMessage);
    postvane::Run run(fs);
    run.mPlc = kRoot;
    postvane::Message message = opened(fs, "a.eml");
    postvane::mProc(run, message, "2015-01-13-101305-R", FolName);
    // The log is written through the same system, so an empty call list also proves that nothing
    // was logged.
    EXPECT_EQ(fs.callTexts(), std::vector<std::string>{});
    EXPECT_EQ(run.FldCnt, 0);
  }
}

// The folders are queried anew on every call, so a folder that cannot be
// made is tried and logged again each time it is named, and never counted.
TEST(CopyStep, AFolderThatCannotBeMadeIsLoggedOnEveryCall) {
  sys::FakeSystem fs;
  fs.addFile("a.eml", kMessage);
  fs.fail(Op::makeDir, kRoot);
  postvane::Run run(fs);
  run.mPlc = kRoot;
  postvane::Message message = opened(fs, "a.eml");
  postvane::mProc(run, message, "2015-01-13-101305-R", "bo.lind");
  // The other side gives another path, so the second call's numbering does not depend on the
  // first.
  postvane::mProc(run, message, "2015-01-13-101305-S", "bo.lind");
  // The address folder fails as a consequence: its parent was not made, so its error is "no such
  // entry" and not the injected one.
  const std::string folders = errorBlock("mkdir " + kRoot + ": injected failure") + kRootLine +
                              errorBlock("mkdir " + kBo + ": no such entry") + kFolderLine;
  EXPECT_EQ(fs.fileBytes("Postvane.log"),
            folders + errorBlock("open " + kCopy + ".eml: no such entry") + copied(kCopy + ".eml") +
                folders + errorBlock("open " + kBo + "/2015-01-13-101305-S.eml: no such entry") +
                copied(kBo + "/2015-01-13-101305-S.eml"));
  EXPECT_EQ(fs.stderrText(), "");
  EXPECT_EQ(run.FldCnt, 0);
  // Neither call left a folder behind, not even one made in part.
  EXPECT_EQ(fs.folders(), std::vector<std::string>{});
}

}  // namespace
