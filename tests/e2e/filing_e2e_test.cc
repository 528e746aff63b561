// The filing of messages as a user sees it: the copies under the sorting
// root, the backup move, the log and standard error, byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

// A Date header value, the part of it that is converted, and the stamp.
struct Stamp {
  // The whole header value as the message carries it; the log's header line repeats it unchanged,
  // weekday and trailing comment included.
  std::string header;
  // What stands in the conversion line after "Date Convert From: ": the header without its weekday
  // and without a comment in parentheses.
  std::string part;
  // The date and time as written, not shifted to UTC; copy names start with it, as in
  // "2015-01-13-101305-R.eml".
  std::string stamp;
};

// This header has both a weekday and a "(CET)" comment, so a conversion that failed to drop either
// would show in the log. 10:13:05 +0100 stays 101305 in the stamp, where UTC would give 091305.
const Stamp kJan13{"Tue, 13 Jan 2015 10:13:05 +0100 (CET)", "13 Jan 2015 10:13:05 +0100",
                   "2015-01-13-101305"};
// A second date for tests in which several messages share a folder and a side, so that their
// copies need no number. It also covers a one-digit day, which the stamp pads to 02, and a
// negative offset that leaves 08:00:00 as 080000.
const Stamp kFeb2{"Mon, 2 Feb 2015 08:00:00 -0500", "2 Feb 2015 08:00:00 -0500",
                  "2015-02-02-080000"};

// Puts `from` and `to` into the headers byte for byte, with no quoting, so a test can pass angle
// brackets, control bytes or a zero byte. An empty `body` gives a file that ends with the blank
// line after the headers.
std::string mail(const std::string& from, const std::string& to, const Stamp& date = kJan13,
                 const std::string& body = "Hello\r\n") {
  return "From: " + from + "\r\nTo: " + to + "\r\nDate: " + date.header + "\r\n\r\n" + body;
}

// Bytes of every value, without a line feed that could start a header line.
std::string binaryBody(std::size_t size) {
  std::string body(size, '\0');
  // As 7 and 256 share no factor, each full run of 256 bytes holds every value once. The term i /
  // 256 shifts each run by one (byte 0 is 0, byte 256 is 1), so neighbouring runs differ and a
  // block copied twice or out of place would not go unnoticed.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return body;
}

std::string block(const std::string& text) {
  // The leading line end gives an empty line when the block follows a finished line, and the
  // closing one lets the next log text start on a line of its own. Blocks can therefore be joined
  // with the other helpers by plain concatenation.
  return "\r\n---\r\n" + text + "\r\n---\r\n";
}

// The log texts up to the date conversion: the listing's line, the header
// line as found and the conversion line of a numeric-offset Date.
std::string reading(const std::string& name, const std::string& from, const std::string& to,
                    const Stamp& date = kJan13) {
  // `from` and `to` are the addresses as the program extracts them, not the raw headers: "Anna
  // Berg <anna.berg>" is expected as anna.berg, but characters that the clean-up removes later are
  // still there. The words are compared byte for byte, "Fromat" included. A message without a Date
  // header has no conversion line, so its tests spell the text out.
  return "Get File: " + name + "\r\nFrom: " + from + " To: " + to + " Date: " + date.header +
         "\r\nDate Convert From: " + date.part +
         " By Fromat: 2 Jan 2006 15:04:05 -0700 To: " + date.stamp + "\r\n";
}

std::string folderMade(const std::string& address) {
  // Takes the address after the clean-up and without the sorting root, so "o'neil" is expected
  // here as "oneil". An address filed in the root itself gets no such line.
  return "Make Folder: " + address + "\r\n";
}

std::string copied(const std::string& name, const std::string& path) {
  // The path includes the sorting root. The line is expected after a failed copy too, with the
  // error block in front of it, so its presence alone does not prove that the file exists.
  return "File Copied: " + name + " To: " + path + "\r\n";
}

std::string moved(const std::string& name) {
  // Also expected after a failed rename, whose error block then stands before it. A message passed
  // over because its backup path is taken has no such line.
  return "File Moved: " + name + "\r\n";
}

// The text on standard error: one line for each address folder announced in the run, in the order
// of announcement, then the total. Its lines end in a bare line feed, unlike those of the log.
// Folders that already stand are not listed, so a later run over the same addresses expects an
// empty vector and the text starts with the empty line.
std::string emails(const std::vector<std::string>& addresses, int moved) {
  std::string out;
  for (const std::string& a : addresses) out += "Email: " + a + "\n";
  return out + "\nFinished: " + std::to_string(moved) + " Email Moved!\n";
}

// A run under strace that makes the named system calls fail as a file
// system or another program would.
e2e::RunOptions faulted(const std::vector<std::string>& straceWords) {
  // strace's own messages are silenced and its trace goes to /dev/null, because strace writes to
  // standard error by default and would mix its lines into the bytes that the tests compare.
  std::vector<std::string> words = {"--quiet=all", "-o", "/dev/null"};
  // The caller's words come after the fixed ones and hold the filters: what to trace, what to
  // inject and, through -P, the paths to which that is limited.
  words.insert(words.end(), straceWords.begin(), straceWords.end());
  return e2e::underStrace(words);
}

// Each test gets a new fixture object, hence its own scratch directory and no state from other
// tests. The helpers build expected texts and trees from the day's folder names; a test places its
// messages, runs the program and compares the log, standard error and tree with what it has built.
class Filing : public ::testing::Test {
 protected:
  // Must stay declared before `root` and `backup`: members are initialised in the order of
  // declaration and both names are built from this one.
  std::string date = e2e::today("UTC");
  std::string root = "AllMails " + date;
  std::string backup = "~MovedEmails " + date;
  e2e::Scratch dir;

  // Belongs in an expected log only where the sorting root is missing when a copy is due: at the
  // first copy of a fresh directory, or at each copy if the folder cannot be made.
  std::string rootMade() const { return "Make Root Folder: " + root + "\r\n"; }
  // Expected before the first move of a run that finds no backup folder. A test that makes the
  // folder beforehand leaves it out.
  std::string backupMade() const { return "Make Backup Folder: " + backup + "\r\n"; }
  // An empty `folder` gives a double slash, as in root + "//2015-01-13-101305-R.eml". The log
  // names copies filed in the sorting root that way, while the keys of a tree have a single slash,
  // so tree expectations for such copies are built from `root` directly.
  std::string in(const std::string& folder, const std::string& file) const {
    return root + "/" + folder + "/" + file;
  }
  std::string backedUp(const std::string& name) const { return backup + "/" + name; }

  // The tree after one message `a.eml` whose two copies, named by `stamp`,
  // both landed in the one folder `folder`.
  Tree bothSidesIn(const std::string& folder, const std::string& stamp,
                   const std::string& bytes) const {
    // The -R and -S endings keep the two names apart in one folder, so neither copy needs a
    // number. A map is compared by key and content, so the order of the entries here does not
    // matter.
    return Tree{{root, "<dir>"},
                {root + "/" + folder, "<dir>"},
                {in(folder, stamp + "-R.eml"), bytes},
                {in(folder, stamp + "-S.eml"), bytes},
                {backup, "<dir>"},
                {backedUp("a.eml"), bytes}};
  }

  // The log of a message that cannot be read: `failure` (an error block)
  // stands before the header line and before each of its two empty copies,
  // both filed under NotFound, and the message is moved all the same.
  std::string unreadRoad(const std::string& name, const std::string& failure) const {
    // The same block comes three times because the message is read three times: for its headers,
    // for the -R copy and for the -S copy. The text fits only a directory in which the sorting
    // root, the NotFound folder and the backup folder are all still missing.
    return "Get File: " + name + "\r\n" + failure +
           "From: NotFound To: NotFound Date: NotFound\r\n" + rootMade() + folderMade("NotFound") +
           failure + copied(name, in("NotFound", "NotFound-R.eml")) + failure +
           copied(name, in("NotFound", "NotFound-S.eml")) + backupMade() + moved(name);
  }

  // The tree without the log, which each test compares on its own.
  Tree files() const {
    // The log's banners carry the time of the run, so its raw bytes cannot stand in a fixed
    // expected tree.
    Tree tree = dir.tree();
    tree.erase("Postvane.log");
    return tree;
  }

  // Runs in `dir` only. The two checks are EXPECTs, so the result comes back even when one fails
  // and the caller's comparisons still show what happened. Tests with a Scratch of their own call
  // its run directly and do not pass through these checks.
  e2e::RunResult run(e2e::RunOptions options = {}) const {
    e2e::RunResult r = dir.run(options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.logOnlyAppended);
    return r;
  }
};

TEST_F(Filing, RoadOfOneMessage) {
  // Both address headers hold more than the bare address: display names, angle brackets and a
  // second recipient. Only the first recipient, bo.lind, gets a copy; cleo appears nowhere in the
  // expected log or tree.
  std::string a =
      "From: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\nDate: " + kJan13.header +
      "\r\n\r\nHello\r\n";
  dir.write("a.eml", a);
  e2e::RunResult r = run();
  // The recipient's side comes first, then the sender's, and each folder is announced just before
  // its first copy. The counts are 2 folders and 1 message: the sorting root and the backup folder
  // are not counted.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) +
                         folderMade("anna.berg") +
                         copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) +
                         backupMade() + moved("a.eml"),
                     2, 1));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 1));
  // The message ends up three times with the same bytes, as one copy per side and as the original
  // in the backup folder, and is gone from the working directory.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a}}));
}

// Spells the log out line by line without framedLog or the text helpers, so the frame on which the
// other tests rely is itself pinned here.
TEST_F(Filing, FirstRunLogLineByLineAndTheNextRunsBanner) {
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  run();
  run();
  std::string log = e2e::maskBanners(dir.read("Postvane.log"));
  std::vector<std::string> lines;
  // Cuts the log at each CR LF and keeps what follows the last one. A log that ends in a line end
  // therefore yields a final empty string: "a\r\n" becomes "a" and "". The exact number of empty
  // lines at the end can be checked this way.
  for (std::size_t at = 0;;) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(log.substr(at));
      break;
    }
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  // The first empty string is the line end with which a run starts, before "===". The two at the
  // end are the empty lines after "Finished at"; the next empty string already belongs to the
  // second run.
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
      "File Copied: a.eml To: " + in("bo.lind", "2015-01-13-101305-R.eml"),
      "Make Folder: anna.berg",
      "File Copied: a.eml To: " + in("anna.berg", "2015-01-13-101305-S.eml"),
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
  std::vector<std::string> expected = first;
  // Each run ends with "Finished at", its line end and two empty lines. The second list has a
  // third empty string at its end, which is only the remainder after the last line end, found once
  // in the whole log.
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(lines, expected);
}

// Copies must be the message's bytes whatever their size: across the copy
// buffer's edges, with every byte value, and for a file of headers alone.
TEST_F(Filing, CopiesAreByteExact) {
  // The headers and the blank line alone, so that the sizes below can be set for the whole file
  // and not just for the body.
  std::string head = mail("anna.berg", "bo.lind", kJan13, "");
  // The second and third files are 32768 and 32769 bytes long in all, headers included: one block
  // exactly full, and one byte more. The last is a little over 100000 bytes and takes four blocks
  // of 32768, the last of them partly filled.
  std::vector<std::string> texts = {
      head,
      head + binaryBody(32768 - head.size()),
      head + binaryBody(32769 - head.size()),
      head + binaryBody(100000),
  };
  std::string log;
  Tree expected = {{root, "<dir>"},
                   {root + "/bo.lind", "<dir>"},
                   {root + "/anna.berg", "<dir>"},
                   {backup, "<dir>"}};
  // All four messages are written before the single run. They share date and addresses, so their
  // copies compete for the same names, and the numbers expected here rest on the messages being
  // handled in the order m0 to m3.
  for (std::size_t k = 0; k < texts.size(); ++k) {
    std::string name = "m" + std::to_string(k) + ".eml";
    // The first copy of a stamp and side has no number and the next one starts at 1: m0 gives
    // "-R.eml", m1 "-R-1.eml" and m3 "-R-3.eml".
    std::string number = k == 0 ? "" : "-" + std::to_string(k);
    dir.write(name, texts[k]);
    // The lines for the root, the address folders and the backup folder belong to the first
    // message alone, since the later ones find the folders in place.
    log += reading(name, "anna.berg", "bo.lind") +
           (k == 0 ? rootMade() + folderMade("bo.lind") : "") +
           copied(name, in("bo.lind", "2015-01-13-101305-R" + number + ".eml")) +
           (k == 0 ? folderMade("anna.berg") : "") +
           copied(name, in("anna.berg", "2015-01-13-101305-S" + number + ".eml")) +
           (k == 0 ? backupMade() : "") + moved(name);
    expected[in("bo.lind", "2015-01-13-101305-R" + number + ".eml")] = texts[k];
    expected[in("anna.berg", "2015-01-13-101305-S" + number + ".eml")] = texts[k];
    expected[backedUp(name)] = texts[k];
  }
  e2e::RunResult r = run();
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(log, 2, 4));
  EXPECT_EQ(files(), expected);
}

TEST_F(Filing, CopiesOfOneStampAndSideAreNumbered) {
  // The letter serves as the body, so the three messages differ and a copy stored under another
  // message's number would show in the tree.
  for (std::string n : {"a", "b", "c"})
    dir.write(n + ".eml", mail("anna.berg", "bo.lind", kJan13, n));
  e2e::RunResult r = run();
  // The two sides are numbered separately in their own folders, so b.eml gets -1 on both and c.eml
  // gets -2 on both. Only a.eml brings folder lines.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(
          reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
              copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) + folderMade("anna.berg") +
              copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + backupMade() +
              moved("a.eml") + reading("b.eml", "anna.berg", "bo.lind") +
              copied("b.eml", in("bo.lind", "2015-01-13-101305-R-1.eml")) +
              copied("b.eml", in("anna.berg", "2015-01-13-101305-S-1.eml")) + moved("b.eml") +
              reading("c.eml", "anna.berg", "bo.lind") +
              copied("c.eml", in("bo.lind", "2015-01-13-101305-R-2.eml")) +
              copied("c.eml", in("anna.berg", "2015-01-13-101305-S-2.eml")) + moved("c.eml"),
          2, 3));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 3));
  Tree expected = {{root, "<dir>"},
                   {root + "/bo.lind", "<dir>"},
                   {root + "/anna.berg", "<dir>"},
                   {backup, "<dir>"}};
  for (std::string n : {"a", "b", "c"}) {
    std::string number = n == "a" ? "" : n == "b" ? "-1" : "-2";
    expected[in("bo.lind", "2015-01-13-101305-R" + number + ".eml")] =
        mail("anna.berg", "bo.lind", kJan13, n);
    expected[in("anna.berg", "2015-01-13-101305-S" + number + ".eml")] =
        mail("anna.berg", "bo.lind", kJan13, n);
    expected[backedUp(n + ".eml")] = mail("anna.berg", "bo.lind", kJan13, n);
  }
  EXPECT_EQ(files(), expected);
}

// The lowest free number is taken, the numbers above it are not skipped,
// and a folder at a copy name takes that name as a file does.
TEST_F(Filing, FreeGapsAreFilledFromTheLowestNumber) {
  // The entries set up here leave -1 free, then -4 and upward, on the recipient's side: the plain
  // name and -2 are files and -3 is a folder. The sender's folder does not exist yet.
  dir.makeDir(root);
  dir.makeDir(root + "/bo.lind");
  dir.write(in("bo.lind", "2015-01-13-101305-R.eml"), "plain, from before");
  dir.write(in("bo.lind", "2015-01-13-101305-R-2.eml"), "two, from before");
  dir.makeDir(in("bo.lind", "2015-01-13-101305-R-3.eml"));
  for (std::string n : {"d", "e", "f"})
    dir.write(n + ".eml", mail("anna.berg", "bo.lind", kJan13, n));
  e2e::RunResult r = run();
  // No line announces the root or bo.lind, because both stand before the run, and the folder count
  // is 1 for anna.berg alone. The recipient's copies take -1, -4 and -5, while the sender's start
  // from the plain name.
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog(
                reading("d.eml", "anna.berg", "bo.lind") +
                    copied("d.eml", in("bo.lind", "2015-01-13-101305-R-1.eml")) +
                    folderMade("anna.berg") +
                    copied("d.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + backupMade() +
                    moved("d.eml") + reading("e.eml", "anna.berg", "bo.lind") +
                    copied("e.eml", in("bo.lind", "2015-01-13-101305-R-4.eml")) +
                    copied("e.eml", in("anna.berg", "2015-01-13-101305-S-1.eml")) + moved("e.eml") +
                    reading("f.eml", "anna.berg", "bo.lind") +
                    copied("f.eml", in("bo.lind", "2015-01-13-101305-R-5.eml")) +
                    copied("f.eml", in("anna.berg", "2015-01-13-101305-S-2.eml")) + moved("f.eml"),
                1, 3));
  EXPECT_EQ(r.stderrBytes, emails({"anna.berg"}, 3));
  Tree expected = {{root, "<dir>"},
                   {root + "/bo.lind", "<dir>"},
                   {in("bo.lind", "2015-01-13-101305-R.eml"), "plain, from before"},
                   {in("bo.lind", "2015-01-13-101305-R-2.eml"), "two, from before"},
                   {in("bo.lind", "2015-01-13-101305-R-3.eml"), "<dir>"},
                   {root + "/anna.berg", "<dir>"},
                   {backup, "<dir>"}};
  // The recipient's numbers are listed next to the message names and the sender's separately,
  // since the gaps exist on one side only: e.eml is -4 for bo.lind but -1 for anna.berg.
  const char* numbers[][2] = {{"d", "-1"}, {"e", "-4"}, {"f", "-5"}};
  const char* senderNumbers[] = {"", "-1", "-2"};
  for (int k = 0; k < 3; ++k) {
    std::string n = numbers[k][0], text = mail("anna.berg", "bo.lind", kJan13, n);
    expected[in("bo.lind", std::string("2015-01-13-101305-R") + numbers[k][1] + ".eml")] = text;
    expected[in("anna.berg", std::string("2015-01-13-101305-S") + senderNumbers[k] + ".eml")] =
        text;
    expected[backedUp(n + ".eml")] = text;
  }
  EXPECT_EQ(files(), expected);
}

// The day's second run skips what the first moved, finds the folders in
// place and numbers its copies after those already there.
TEST_F(Filing, SecondRunOfTheDayHandlesOnlyNewFiles) {
  std::string a = mail("anna.berg", "bo.lind", kJan13, "a");
  dir.write("a.eml", a);
  run();
  // Kept as raw bytes, banner times included, to prove below that the second run leaves the first
  // run's text alone.
  std::string firstLog = dir.read("Postvane.log");
  std::string again = mail("anna.berg", "bo.lind", kJan13, "a again");
  std::string b = mail("anna.berg", "bo.lind", kJan13, "b");
  std::string c = mail("anna.berg", "bo.lind", kJan13, "c");
  // A new message under a name that the backup folder already holds. Its different body lets the
  // final tree tell it from the one moved earlier.
  dir.write("a.eml", again);
  dir.write("b.eml", b);
  dir.write("c.eml", c);
  e2e::RunResult r = run();
  EXPECT_EQ(dir.read("Postvane.log").substr(0, firstLog.size()), firstLog);
  // a.eml gets just its listing line and the abort line: it is neither filed nor counted, which
  // makes 2 moved out of 3 listed. It also uses up no copy number, so b.eml takes -1 right after
  // the copy from the first run.
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog("Get File: a.eml\r\nAborted Because Exists!\r\n" +
                               reading("b.eml", "anna.berg", "bo.lind") +
                               copied("b.eml", in("bo.lind", "2015-01-13-101305-R-1.eml")) +
                               copied("b.eml", in("anna.berg", "2015-01-13-101305-S-1.eml")) +
                               moved("b.eml") + reading("c.eml", "anna.berg", "bo.lind") +
                               copied("c.eml", in("bo.lind", "2015-01-13-101305-R-2.eml")) +
                               copied("c.eml", in("anna.berg", "2015-01-13-101305-S-2.eml")) +
                               moved("c.eml"),
                           0, 2));
  // Both address folders stand since the first run, so no address is listed although two messages
  // were filed.
  EXPECT_EQ(r.stderrBytes, emails({}, 2));
  // The new a.eml stays in the working directory with its own bytes, and the backup folder still
  // has the earlier one.
  EXPECT_EQ(files(), (Tree{{"a.eml", again},
                           {root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                           {in("bo.lind", "2015-01-13-101305-R-1.eml"), b},
                           {in("bo.lind", "2015-01-13-101305-R-2.eml"), c},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                           {in("anna.berg", "2015-01-13-101305-S-1.eml"), b},
                           {in("anna.berg", "2015-01-13-101305-S-2.eml"), c},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a},
                           {backedUp("b.eml"), b},
                           {backedUp("c.eml"), c}}));
}

TEST_F(Filing, MessageToAndFromTheSameAddress) {
  std::string a = mail("bo.lind", "bo.lind");
  dir.write("a.eml", a);
  e2e::RunResult r = run();
  // The folder is announced and counted once, for the -R copy. The -S copy finds it in place and
  // needs no number, as the side is part of the name.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(reading("a.eml", "bo.lind", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) +
                         copied("a.eml", in("bo.lind", "2015-01-13-101305-S.eml")) + backupMade() +
                         moved("a.eml"),
                     1, 1));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind"}, 1));
  EXPECT_EQ(files(), bothSidesIn("bo.lind", "2015-01-13-101305", a));
}

TEST_F(Filing, MissingHeadersFileUnderNotFound) {
  std::string a = "Subject: nothing to go by\r\n\r\nHello\r\n";
  dir.write("a.eml", a);
  e2e::RunResult r = run();
  // The word NotFound stands in for each missing header and is then used like a real value: as the
  // address it names the folder, and as the date it takes the place of the stamp in
  // "NotFound-R.eml". There is no conversion line.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(
          "Get File: a.eml\r\nFrom: NotFound To: NotFound Date: NotFound\r\n" + rootMade() +
              folderMade("NotFound") + copied("a.eml", in("NotFound", "NotFound-R.eml")) +
              copied("a.eml", in("NotFound", "NotFound-S.eml")) + backupMade() + moved("a.eml"),
          1, 1));
  EXPECT_EQ(r.stderrBytes, emails({"NotFound"}, 1));
  EXPECT_EQ(files(), bothSidesIn("NotFound", "NotFound", a));
}

// Empty and undisclosed addresses make no copy and no line; the test for
// "undisclosed" is on the address as received, before the clean-up.
TEST_F(Filing, EmptyAndUndisclosedAddressesAreSkipped) {
  // Both addresses come out empty, so nothing is filed for this message and the sorting root is
  // not made for it. It is still moved, which is why the backup folder's line comes before the
  // root's in the expected log.
  std::string a = mail("<>", "<>");
  // The recipient holds "undisclosed" in lower case and is skipped; the sender is still filed.
  std::string b = mail("anna.berg", "undisclosed-recipients:;", kFeb2);
  // The test is case-sensitive: with a capital U the address counts as an ordinary one and,
  // without its ":;", names the folder "Undisclosed recipients".
  std::string c = mail("anna.berg", "Undisclosed recipients:;");
  // The two sides show the order of steps. The sender's address reads "undisclosed" as received
  // and is skipped. The recipient's "undis;closed" passes the test and only then loses its
  // semicolon, so a folder named "undisclosed" is made after all.
  std::string d = mail("Bo <undisclosed>", "undis;closed", kFeb2);
  dir.write("a.eml", a);
  dir.write("b.eml", b);
  dir.write("c.eml", c);
  dir.write("d.eml", d);
  e2e::RunResult r = run();
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(
          reading("a.eml", "", "") + backupMade() + moved("a.eml") +
              reading("b.eml", "anna.berg", "undisclosed-recipients:;", kFeb2) + rootMade() +
              folderMade("anna.berg") +
              copied("b.eml", in("anna.berg", "2015-02-02-080000-S.eml")) + moved("b.eml") +
              reading("c.eml", "anna.berg", "Undisclosed recipients:;") +
              folderMade("Undisclosed recipients") +
              copied("c.eml", in("Undisclosed recipients", "2015-01-13-101305-R.eml")) +
              copied("c.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + moved("c.eml") +
              reading("d.eml", "undisclosed", "undis;closed", kFeb2) + folderMade("undisclosed") +
              copied("d.eml", in("undisclosed", "2015-02-02-080000-R.eml")) + moved("d.eml"),
          3, 4));
  EXPECT_EQ(r.stderrBytes, emails({"anna.berg", "Undisclosed recipients", "undisclosed"}, 4));
  // The sender's copies of b.eml and c.eml share a folder without numbers because their dates
  // differ. a.eml appears only in the backup folder.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-02-02-080000-S.eml"), b},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), c},
                           {root + "/Undisclosed recipients", "<dir>"},
                           {in("Undisclosed recipients", "2015-01-13-101305-R.eml"), c},
                           {root + "/undisclosed", "<dir>"},
                           {in("undisclosed", "2015-02-02-080000-R.eml"), d},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a},
                           {backedUp("b.eml"), b},
                           {backedUp("c.eml"), c},
                           {backedUp("d.eml"), d}}));
}

// What the clean-up makes of an address is the folder; an address that it
// empties, '.' and '..' all file their copy in the sorting root itself.
TEST_F(Filing, CleanedAddressesNameTheFolders) {
  // The plus sign is dropped, giving "annanews". The recipient list is cut at the comma and the
  // space left before it goes too, giving "bo.lind".
  std::string a = mail("anna+news", "bo.lind , cleo");
  // A comma in the sender is no separator: it is removed and the rest kept, giving "Lind Bo". The
  // apostrophe in the recipient goes as well, giving "oneil".
  std::string b = mail("Lind, Bo", "o'neil");
  // The encoded word is not decoded, just stripped of its "=" and "?" signs, giving
  // "utf-8qJC3B6rg". The recipient ";" is left empty, so its copy goes to the sorting root.
  std::string c = mail("=?utf-8?q?J=C3=B6rg?=", ";");
  // Neither name gets a folder or leads out of the sorting root. In the log the ".." copy has an
  // empty folder part and the "." copy keeps its dot, yet both files lie directly in the root.
  std::string d = mail(".", "..", kFeb2);
  // Nothing is left of this sender, so its copy goes to the sorting root, where d.eml has already
  // put a -S copy with the same stamp. This one therefore becomes "-S-1.eml".
  std::string e = mail(": ; =", "cleo", kFeb2);
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"a.eml", a}, {"b.eml", b}, {"c.eml", c}, {"d.eml", d}, {"e.eml", e}};
  for (const auto& [name, text] : messages) dir.write(name, text);
  e2e::RunResult r = run();
  // Six folders are counted for five messages. Copies that go to the sorting root itself bring no
  // folder line and do not count.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(
          reading("a.eml", "anna+news", "bo.lind , cleo") + rootMade() + folderMade("bo.lind") +
              copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) + folderMade("annanews") +
              copied("a.eml", in("annanews", "2015-01-13-101305-S.eml")) + backupMade() +
              moved("a.eml") + reading("b.eml", "Lind, Bo", "o'neil") + folderMade("oneil") +
              copied("b.eml", in("oneil", "2015-01-13-101305-R.eml")) + folderMade("Lind Bo") +
              copied("b.eml", in("Lind Bo", "2015-01-13-101305-S.eml")) + moved("b.eml") +
              reading("c.eml", "=?utf-8?q?J=C3=B6rg?=", ";") +
              copied("c.eml", in("", "2015-01-13-101305-R.eml")) + folderMade("utf-8qJC3B6rg") +
              copied("c.eml", in("utf-8qJC3B6rg", "2015-01-13-101305-S.eml")) + moved("c.eml") +
              reading("d.eml", ".", "..", kFeb2) +
              copied("d.eml", in("", "2015-02-02-080000-R.eml")) +
              copied("d.eml", in(".", "2015-02-02-080000-S.eml")) + moved("d.eml") +
              reading("e.eml", ": ; =", "cleo", kFeb2) + folderMade("cleo") +
              copied("e.eml", in("cleo", "2015-02-02-080000-R.eml")) +
              copied("e.eml", in("", "2015-02-02-080000-S-1.eml")) + moved("e.eml"),
          6, 5));
  EXPECT_EQ(r.stderrBytes,
            emails({"bo.lind", "annanews", "oneil", "Lind Bo", "utf-8qJC3B6rg", "cleo"}, 5));
  // The copies in the sorting root are keyed with a single slash, since the tree holds the real
  // places of the files and not the spellings found in the log.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                           {root + "/annanews", "<dir>"},
                           {in("annanews", "2015-01-13-101305-S.eml"), a},
                           {root + "/oneil", "<dir>"},
                           {in("oneil", "2015-01-13-101305-R.eml"), b},
                           {root + "/Lind Bo", "<dir>"},
                           {in("Lind Bo", "2015-01-13-101305-S.eml"), b},
                           {root + "/2015-01-13-101305-R.eml", c},
                           {root + "/utf-8qJC3B6rg", "<dir>"},
                           {in("utf-8qJC3B6rg", "2015-01-13-101305-S.eml"), c},
                           {root + "/2015-02-02-080000-R.eml", d},
                           {root + "/2015-02-02-080000-S.eml", d},
                           {root + "/cleo", "<dir>"},
                           {in("cleo", "2015-02-02-080000-R.eml"), e},
                           {root + "/2015-02-02-080000-S-1.eml", e},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a},
                           {backedUp("b.eml"), b},
                           {backedUp("c.eml"), c},
                           {backedUp("d.eml"), d},
                           {backedUp("e.eml"), e}}));
}

// A folder named like a message is handed on like one: reading it fails at
// once, each copy is an empty file, and the folder moves with its content.
TEST_F(Filing, SubFolderNamedLikeAMessageMovesWithItsContent) {
  // The inner y.eml would be a proper message at the top level. Neither the log nor the counts
  // mention it, which shows that the listing does not descend into folders.
  dir.makeDir("x.eml");
  dir.makeDir("x.eml/deep");
  dir.write("x.eml/inner", "inner bytes\r\n");
  dir.write("x.eml/deep/y.eml", mail("anna.berg", "bo.lind"));
  e2e::RunResult r = run();
  std::string isDir = block("read x.eml: Is a directory");
  // Opening the folder works and reading it fails, so the reported step is "read" and not "open".
  // The block comes once for the headers and once for each copy.
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(unreadRoad("x.eml", isDir), 1, 1));
  EXPECT_EQ(r.stderrBytes, emails({"NotFound"}, 1));
  // The copies are empty files and not folders, while the original goes to the backup folder in
  // one move with everything below it.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/NotFound", "<dir>"},
                           {in("NotFound", "NotFound-R.eml"), ""},
                           {in("NotFound", "NotFound-S.eml"), ""},
                           {backup, "<dir>"},
                           {backedUp("x.eml"), "<dir>"},
                           {backedUp("x.eml/inner"), "inner bytes\r\n"},
                           {backedUp("x.eml/deep"), "<dir>"},
                           {backedUp("x.eml/deep/y.eml"), mail("anna.berg", "bo.lind")}}));
}

// Whatever stands at a copy name stays as it is: a file keeps its bytes and
// a dangling symbolic link is not followed, so its target never comes into
// being. The second case makes the name look free to the existence query
// (as when another program takes it right after the query), so only the
// exclusive creation stands between the copy and the existing entry.
TEST_F(Filing, WhatStandsAtACopyNameIsNeverTouched) {
  // Both passes expect the same log and tree: a name lost after the query is handled like one seen
  // as taken, with the next number and no error line.
  for (bool raced : {false, true}) {
    SCOPED_TRACE(raced ? "name taken after the query" : "name taken before the run");
    if (raced) {
      E2E_REQUIRE_STRACE();
    }
    // Each pass has a directory of its own, as copies left by the first would shift the numbers
    // expected in the second.
    e2e::Scratch scratch;
    scratch.makeDir(root);
    scratch.makeDir(root + "/bo.lind");
    scratch.makeDir(root + "/anna.berg");
    std::string plainR = in("bo.lind", "2015-01-13-101305-R.eml");
    std::string plainS = in("anna.berg", "2015-01-13-101305-S.eml");
    scratch.write(plainR, "someone else's file");
    // The target is relative to the link's own folder, two levels down, so it means "victim" in
    // the scratch directory. If a copy were written through the link, that file would appear in
    // the tree.
    ASSERT_EQ(::symlink("../../victim", scratch.at(plainS).c_str()), 0);
    std::string a = mail("anna.berg", "bo.lind");
    scratch.write("a.eml", a);
    e2e::RunOptions options;
    if (raced) {
      // The -P filters limit the injected ENOENT to the two plain names. The queries for the names
      // ending in -1 are answered truthfully, so the program can settle on those.
      options = faulted({"-e", "trace=newfstatat", "-e", "inject=newfstatat:error=ENOENT", "-P",
                         plainR, "-P", plainS});
    }
    e2e::RunResult r = scratch.run(options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::maskBanners(r.logAppended),
              e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") +
                                 copied("a.eml", in("bo.lind", "2015-01-13-101305-R-1.eml")) +
                                 copied("a.eml", in("anna.berg", "2015-01-13-101305-S-1.eml")) +
                                 backupMade() + moved("a.eml"),
                             0, 1));
    EXPECT_EQ(r.stderrBytes, emails({}, 1));
    Tree tree = scratch.tree();
    tree.erase("Postvane.log");
    // The link is still a link with its old target, the other file has its old bytes, and there is
    // no entry for "victim".
    EXPECT_EQ(tree, (Tree{{root, "<dir>"},
                          {root + "/bo.lind", "<dir>"},
                          {plainR, "someone else's file"},
                          {in("bo.lind", "2015-01-13-101305-R-1.eml"), a},
                          {root + "/anna.berg", "<dir>"},
                          {plainS, "-> ../../victim"},
                          {in("anna.berg", "2015-01-13-101305-S-1.eml"), a},
                          {backup, "<dir>"},
                          {backedUp("a.eml"), a}}));
  }
}

// A write that fails part-way is reported after the copy's other lines and
// before "File Copied: "; the copy keeps what was written.
TEST_F(Filing, FailedWriteIsReportedAndTheCopyKeepsItsBytes) {
  E2E_REQUIRE_POSIX_BINARY("a file-size limit (RLIMIT_FSIZE)");
  // Lies inside the second block of 32768 bytes, so one full block is written, then 7232 more
  // bytes, and only then does the limit stop the copy. A limit on a block's edge would not test a
  // partial write.
  const unsigned long limit = 40000;
  std::string a = mail("anna.berg", "bo.lind", kJan13, binaryBody(100000));
  dir.write("a.eml", a);
  e2e::RunOptions options;
  options.fileSizeLimit = limit;
  e2e::RunResult r = run(options);
  std::string pathR = in("bo.lind", "2015-01-13-101305-R.eml");
  std::string pathS = in("anna.berg", "2015-01-13-101305-S.eml");
  // Each side fails and is reported separately: the error on the first copy stops neither the
  // second copy nor the move.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         block("write " + pathR + ": File too large") + copied("a.eml", pathR) +
                         folderMade("anna.berg") + block("write " + pathS + ": File too large") +
                         copied("a.eml", pathS) + backupMade() + moved("a.eml"),
                     2, 1));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 1));
  // Both copies are cut at exactly 40000 bytes. The message in the backup folder is complete
  // although it is larger than the limit, because a rename writes no file data.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {pathR, a.substr(0, limit)},
                           {root + "/anna.berg", "<dir>"},
                           {pathS, a.substr(0, limit)},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a}}));
}

// The backup path made to look free to both existence queries, with a file
// standing there: the rename must refuse, with the flag and, where a file
// system refuses the flag, with the link that replaces it.
TEST_F(Filing, RenameNeverReplacesWhatStandsAtTheBackupPath) {
  E2E_REQUIRE_STRACE();
  for (bool withoutFlag : {false, true}) {
    SCOPED_TRACE(withoutFlag ? "file system refuses the flag" : "rename with the flag");
    e2e::Scratch scratch;
    scratch.makeDir(backup);
    // The earlier file has other bytes than the new message, so a replacement would be visible in
    // the final tree.
    scratch.write(backedUp("a.eml"), "the earlier a.eml");
    std::string a = mail("anna.berg", "bo.lind");
    scratch.write("a.eml", a);
    // The stat error makes the occupied backup path look free, which takes the program past its
    // queries to the rename itself. The -P filter keeps all other paths out of it.
    std::vector<std::string> words = {"-e", "trace=newfstatat,renameat2",
                                      "-e", "inject=newfstatat:error=ENOENT",
                                      "-P", backedUp("a.eml")};
    // Takes away the rename with the no-replace flag, so the refusal has to come from the hard
    // link, which fails with the same "File exists" when the target name is taken.
    if (withoutFlag) words.insert(words.end(), {"-e", "inject=renameat2:error=EINVAL"});
    e2e::RunOptions options = faulted(words);
    e2e::RunResult r = scratch.run(options);
    EXPECT_EQ(r.exitCode, 0);
    // Both passes give the same block, worded as a rename even where a link was tried. "File
    // Moved: " and the count of 1 follow although the message stays. The backup folder was there
    // before the run and has no line.
    EXPECT_EQ(e2e::maskBanners(r.logAppended),
              e2e::framedLog(
                  reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                      copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) +
                      folderMade("anna.berg") +
                      copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) +
                      block("rename a.eml " + backedUp("a.eml") + ": File exists") + moved("a.eml"),
                  2, 1));
    EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 1));
    Tree tree = scratch.tree();
    tree.erase("Postvane.log");
    EXPECT_EQ(tree, (Tree{{"a.eml", a},
                          {root, "<dir>"},
                          {root + "/bo.lind", "<dir>"},
                          {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                          {root + "/anna.berg", "<dir>"},
                          {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                          {backup, "<dir>"},
                          {backedUp("a.eml"), "the earlier a.eml"}}));
  }
}

// Without any tracer: a dangling symbolic link at the backup path counts as
// present, so the message is left alone and the link is neither followed
// nor replaced.
TEST_F(Filing, DanglingLinkAtTheBackupPathIsLeftAlone) {
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  dir.makeDir(backup);
  // Relative to the backup folder, the target is "victim.eml" in the scratch directory, which does
  // not exist. A query that followed the link would therefore report the backup path as free.
  ASSERT_EQ(::symlink("../victim.eml", dir.at(backedUp("a.eml")).c_str()), 0);
  e2e::RunResult r = run();
  // The message is passed over before anything is read or filed: there is no header line, no
  // sorting root is made, and both counts are 0.
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog("Get File: a.eml\r\nAborted Because Exists!\r\n", 0, 0));
  EXPECT_EQ(r.stderrBytes, emails({}, 0));
  EXPECT_EQ(files(),
            (Tree{{"a.eml", a}, {backup, "<dir>"}, {backedUp("a.eml"), "-> ../victim.eml"}}));
}

// Where the file system refuses the no-replace flag, a file is linked and
// unlinked, or renamed after a fresh look where hard links are refused too,
// and a folder is renamed: all still end in the backup folder.
TEST_F(Filing, MoveWorksWhereTheFileSystemRefusesTheFlag) {
  E2E_REQUIRE_STRACE();
  for (bool noLinks : {false, true}) {
    SCOPED_TRACE(noLinks ? "no hard links either" : "hard links");
    e2e::Scratch scratch;
    std::string a = mail("anna.berg", "bo.lind");
    scratch.write("a.eml", a);
    // A folder is included because hard links to directories are not possible, so it cannot take
    // the link-and-unlink way that a file takes.
    scratch.makeDir("x.eml");
    scratch.write("x.eml/inner", "inner bytes");
    // The question mark lets strace accept the name `link` on architectures that have no such
    // system call and offer only linkat.
    std::vector<std::string> words = {"-e", "trace=renameat2,?link,linkat", "-e",
                                      "inject=renameat2:error=EINVAL"};
    // Refuses both link calls as well, which leaves a plain rename as the last way to move the
    // file.
    if (noLinks) words.insert(words.end(), {"-e", "inject=?link,linkat:error=EPERM"});
    e2e::RunOptions options = faulted(words);
    e2e::RunResult r = scratch.run(options);
    EXPECT_EQ(r.exitCode, 0);
    std::string isDir = block("read x.eml: Is a directory");
    // Neither fallback leaves a mark: the log is the same in both passes and has no error block
    // for a move. The only blocks are those for reading the folder x.eml, whose NotFound folder is
    // the third one counted.
    EXPECT_EQ(e2e::maskBanners(r.logAppended),
              e2e::framedLog(
                  reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                      copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) +
                      folderMade("anna.berg") +
                      copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + backupMade() +
                      moved("a.eml") + "Get File: x.eml\r\n" + isDir +
                      "From: NotFound To: NotFound Date: NotFound\r\n" + folderMade("NotFound") +
                      isDir + copied("x.eml", in("NotFound", "NotFound-R.eml")) + isDir +
                      copied("x.eml", in("NotFound", "NotFound-S.eml")) + moved("x.eml"),
                  3, 2));
    Tree tree = scratch.tree();
    tree.erase("Postvane.log");
    EXPECT_EQ(tree, (Tree{{root, "<dir>"},
                          {root + "/bo.lind", "<dir>"},
                          {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                          {root + "/anna.berg", "<dir>"},
                          {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                          {root + "/NotFound", "<dir>"},
                          {in("NotFound", "NotFound-R.eml"), ""},
                          {in("NotFound", "NotFound-S.eml"), ""},
                          {backup, "<dir>"},
                          {backedUp("a.eml"), a},
                          {backedUp("x.eml"), "<dir>"},
                          {backedUp("x.eml/inner"), "inner bytes"}}));
  }
}

// A creation that the file system itself refuses as an invalid argument
// (as FAT does for a name holding "*") keeps the system's own message.
TEST_F(Filing, CreationRefusedByTheFileSystemKeepsTheSystemsMessage) {
  E2E_REQUIRE_STRACE();
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  std::string pathR = in("bo.lind", "2015-01-13-101305-R.eml");
  // Only the creation of the recipient's copy is made to fail; the sender's copy and the opening
  // of the message have other paths.
  e2e::RunResult r =
      run(faulted({"-e", "trace=openat", "-e", "inject=openat:error=EINVAL", "-P", pathR}));
  // "Invalid argument" with a capital letter is the system's text; the platform's own refusal of a
  // name with a zero byte is spelled with a small one. The error does not mean that the name is
  // taken, so no numbered name is tried next.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         block("open " + pathR + ": Invalid argument") + copied("a.eml", pathR) +
                         folderMade("anna.berg") +
                         copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) +
                         backupMade() + moved("a.eml"),
                     2, 1));
  // The recipient's folder was made but stays empty, as an injected call fails without being
  // carried out.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a}}));
}

// A crafted address reaches a terminal with its control bytes escaped; a
// pipe, the folder name and the log get the bytes as they are.
TEST_F(Filing, ControlBytesOfAnAddressAreEscapedOnATerminalOnly) {
  // Holds an escape sequence that clears a terminal's screen, a carriage return that would send
  // the cursor back to overwrite the line, and a DEL byte. These bytes survive the clean-up and
  // become part of the folder's name.
  std::string address = "a\x1B[2Jb\rc\x7F";
  std::string a = mail("anna.berg", address);
  // One expected log and one expected tree serve both runs below, so the kind of standard error
  // may change nothing except standard error itself.
  std::string log =
      reading("a.eml", "anna.berg", address) + rootMade() + folderMade(address) +
      copied("a.eml", in(address, "2015-01-13-101305-R.eml")) + folderMade("anna.berg") +
      copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + backupMade() + moved("a.eml");
  Tree tree = {{root, "<dir>"},
               {root + "/" + address, "<dir>"},
               {in(address, "2015-01-13-101305-R.eml"), a},
               {root + "/anna.berg", "<dir>"},
               {in("anna.berg", "2015-01-13-101305-S.eml"), a},
               {backup, "<dir>"},
               {backedUp("a.eml"), a}};

  E2E_REQUIRE_POSIX_BINARY("a pseudo-terminal");
  dir.write("a.eml", a);
  e2e::RunOptions onTerminal;
  onTerminal.stderrMode = e2e::Stderr::terminal;
  e2e::RunResult t = run(onTerminal);
  // Each control byte becomes a backslash, an x and two capital hexadecimal digits, so the
  // carriage return shows as \x0D. Printable bytes such as "[2J" stay, harmless without the escape
  // byte before them.
  EXPECT_EQ(t.stderrBytes, emails({"a\\x1B[2Jb\\x0Dc\\x7F", "anna.berg"}, 1));
  EXPECT_EQ(e2e::maskBanners(t.logAppended), e2e::framedLog(log, 2, 1));
  EXPECT_EQ(files(), tree);

  // A second directory is needed because the first already holds the message in its backup folder,
  // where the same name would be passed over.
  e2e::Scratch piped;
  piped.write("a.eml", a);
  e2e::RunResult r = piped.run();
  EXPECT_EQ(r.stderrBytes, emails({address, "anna.berg"}, 1));
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(log, 2, 1));
  Tree pipedTree = piped.tree();
  pipedTree.erase("Postvane.log");
  EXPECT_EQ(pipedTree, tree);
}

// The platform refuses a name with a zero byte instead of letting the C
// library cut it there, so nothing is made under the cut name.
TEST_F(Filing, AddressWithAZeroByteIsRefusedAndMakesNothing) {
  // The length must be given: built from the literal alone, the string would end at the zero byte
  // and be just "bo". The 7 counts two letters, the zero byte and four letters.
  std::string address("bo\0lind", 7);
  std::string a = mail("anna.berg", address);
  dir.write("a.eml", a);
  e2e::RunResult r = run();
  std::string pathR = in(address, "2015-01-13-101305-R.eml");
  // The refused folder has no "Make Folder: " line and is not counted, so the count is 1, for
  // anna.berg. The log carries the full path with the zero byte in it, and the move goes ahead.
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog(reading("a.eml", "anna.berg", address) + rootMade() +
                               block("open " + pathR + ": invalid argument") +
                               copied("a.eml", pathR) + folderMade("anna.berg") +
                               copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) +
                               backupMade() + moved("a.eml"),
                           1, 1));
  EXPECT_EQ(r.stderrBytes, emails({"anna.berg"}, 1));
  // Neither a "bo" folder nor a "bo" file exists, which is what a name cut at the zero byte would
  // have left.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a}}));
}

// Failures that need missing rights: the run is bound by the modes that
// the test sets.
class FilingUnprivileged : public Filing {
 protected:
  // The requirement stands in SetUp so that it is checked before the body of each test in this
  // fixture.
  void SetUp() override { E2E_REQUIRE_RESTRICTED_RUN(); }
};

// Nothing can be made in the working directory: every folder line is still
// written and counted, each creation fails, and the message stays.
TEST_F(FilingUnprivileged, UnwritableWorkingDirectory) {
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  // The log has to exist beforehand: mode 0555 on the directory forbids new entries, but a file
  // already in it can still be written.
  dir.write("Postvane.log", "");
  e2e::RunOptions as = e2e::restrictedRun(dir);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  e2e::RunResult r = run(as);
  std::string pathR = in("bo.lind", "2015-01-13-101305-R.eml");
  std::string pathS = in("anna.berg", "2015-01-13-101305-S.eml");
  std::string missing = ": No such file or directory";
  // The root is announced twice because it is still missing when the second copy is due. The
  // copies and the rename then fail with "No such file or directory", since their parent folders
  // were never made. Both address folders are counted all the same.
  EXPECT_EQ(
      e2e::maskBanners(r.logAppended),
      e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         block("open " + pathR + missing) + copied("a.eml", pathR) + rootMade() +
                         folderMade("anna.berg") + block("open " + pathS + missing) +
                         copied("a.eml", pathS) + backupMade() +
                         block("rename a.eml " + backedUp("a.eml") + missing) + moved("a.eml"),
                     2, 1));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 1));
  EXPECT_EQ(files(), (Tree{{"a.eml", a}}));
}

// An unreadable message still leaves an empty copy on each side.
TEST_F(FilingUnprivileged, UnreadableMessage) {
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  e2e::RunOptions as = e2e::restrictedRun(dir);
  // Mode 0 makes the open fail, so the reported step is "open" and not the "read" of a folder
  // named like a message; the rest of the log has the same shape.
  ASSERT_EQ(::chmod(dir.at("a.eml").c_str(), 0), 0);
  e2e::RunResult r = run(as);
  std::string denied = block("open a.eml: Permission denied");
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog(unreadRoad("a.eml", denied), 1, 1));
  EXPECT_EQ(r.stderrBytes, emails({"NotFound"}, 1));
  // The message still reaches the backup folder, because a rename needs rights on the directories
  // involved and not on the file.
  EXPECT_EQ(files(), (Tree{{root, "<dir>"},
                           {root + "/NotFound", "<dir>"},
                           {in("NotFound", "NotFound-R.eml"), ""},
                           {in("NotFound", "NotFound-S.eml"), ""},
                           {backup, "<dir>"},
                           {backedUp("a.eml"), a}}));
}

// The sorting root stands but may not be written: the address folders
// are announced, logged and counted, and their copies fail.
TEST_F(FilingUnprivileged, AddressFolderCannotBeMade) {
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  dir.makeDir(root);
  e2e::RunOptions as = e2e::restrictedRun(dir);
  // Only the sorting root is closed. The working directory stays writable, so the backup folder
  // can be made and the message moved.
  ASSERT_EQ(::chmod(dir.at(root).c_str(), 0555), 0);
  e2e::RunResult r = run(as);
  std::string pathR = in("bo.lind", "2015-01-13-101305-R.eml");
  std::string pathS = in("anna.berg", "2015-01-13-101305-S.eml");
  std::string missing = ": No such file or directory";
  // The root stands and is not announced. Each address folder is announced and counted without
  // coming into being, so each copy's open finds its parent missing and fails with "No such file
  // or directory", not with "Permission denied".
  EXPECT_EQ(e2e::maskBanners(r.logAppended),
            e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + folderMade("bo.lind") +
                               block("open " + pathR + missing) + copied("a.eml", pathR) +
                               folderMade("anna.berg") + block("open " + pathS + missing) +
                               copied("a.eml", pathS) + backupMade() + moved("a.eml"),
                           2, 1));
  EXPECT_EQ(r.stderrBytes, emails({"bo.lind", "anna.berg"}, 1));
  EXPECT_EQ(files(), (Tree{{root, "<dir>"}, {backup, "<dir>"}, {backedUp("a.eml"), a}}));
}

// The backup folder may not be written: the rename fails, is reported
// before "File Moved: ", and the message is handled again by the next run.
TEST_F(FilingUnprivileged, FailedRenameIsReportedAndTheMessageStays) {
  std::string a = mail("anna.berg", "bo.lind");
  dir.write("a.eml", a);
  dir.makeDir(backup);
  e2e::RunOptions as = e2e::restrictedRun(dir);
  // Mode 0555 still lets the program look into the folder, so the query finds the backup path free
  // and the rename is the first step to fail.
  ASSERT_EQ(::chmod(dir.at(backup).c_str(), 0555), 0);
  std::string refused = block("rename a.eml " + backedUp("a.eml") + ": Permission denied");
  e2e::RunResult first = run(as);
  // The backup folder already stands and has no line of its own. The message counts as moved, 1 in
  // the total, though it is still in place.
  EXPECT_EQ(
      e2e::maskBanners(first.logAppended),
      e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") + rootMade() + folderMade("bo.lind") +
                         copied("a.eml", in("bo.lind", "2015-01-13-101305-R.eml")) +
                         folderMade("anna.berg") +
                         copied("a.eml", in("anna.berg", "2015-01-13-101305-S.eml")) + refused +
                         moved("a.eml"),
                     2, 1));
  // Nothing reached the backup folder, so the message is not taken for one already handled and is
  // filed a second time. The folders exist by now, hence a count of 0, and the copies take the
  // number -1.
  e2e::RunResult second = run(as);
  EXPECT_EQ(e2e::maskBanners(second.logAppended),
            e2e::framedLog(reading("a.eml", "anna.berg", "bo.lind") +
                               copied("a.eml", in("bo.lind", "2015-01-13-101305-R-1.eml")) +
                               copied("a.eml", in("anna.berg", "2015-01-13-101305-S-1.eml")) +
                               refused + moved("a.eml"),
                           0, 1));
  // Each side holds two copies of the one message, one from each run; the backup folder is empty
  // and a.eml is still in the working directory.
  EXPECT_EQ(files(), (Tree{{"a.eml", a},
                           {root, "<dir>"},
                           {root + "/bo.lind", "<dir>"},
                           {in("bo.lind", "2015-01-13-101305-R.eml"), a},
                           {in("bo.lind", "2015-01-13-101305-R-1.eml"), a},
                           {root + "/anna.berg", "<dir>"},
                           {in("anna.berg", "2015-01-13-101305-S.eml"), a},
                           {in("anna.berg", "2015-01-13-101305-S-1.eml"), a},
                           {backup, "<dir>"}}));
}

}  // namespace
