// Hostile surroundings and hostile messages: whatever the console, the
// limits, the rights, the names and the header values, the run goes on to
// its end, exits 0, loses no message, reports what failed, and changes
// nothing outside the sorting root, the backup folder and the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::errorBlock;
using e2e::holds;

// The names of today's two folders, read when the test runs.
struct Day {
  std::string root = e2e::rootName();
  std::string backup = e2e::backupName();
};

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

void expectFiledAndMoved(const e2e::Scratch& dir, const e2e::Mailbox& box) {
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, box, e2e::Where::backup);
  e2e::expectBothSidesCopied(tree, box);
}

// Only the console differs: prepareProcess puts /dev/null on a closed
// descriptor 2, and a write to a broken pipe fails instead of killing.
TEST(Survival, StandardErrorClosedOrBrokenChangesNothingElse) {
  e2e::Mailbox box = e2e::smallMailbox();
  e2e::Scratch reference;
  e2e::place(reference, box);
  e2e::RunResult expected = reference.run();
  ASSERT_EQ(expected.exitCode, 0);

  for (e2e::Stderr mode : {e2e::Stderr::closed, e2e::Stderr::brokenPipe}) {
    SCOPED_TRACE(mode == e2e::Stderr::closed ? "closed" : "broken pipe");
    e2e::Scratch dir;
    e2e::place(dir, box);
    e2e::RunOptions options;
    options.stderrMode = mode;
    e2e::RunResult r = dir.run(options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::maskBanners(expected.logAppended));
    EXPECT_EQ(dir.files(), reference.files());
    expectFiledAndMoved(dir, box);
  }
}

// SIGXFSZ is ignored, so the write past the limit fails and is reported;
// no cut copy gets a name, and the original stays for the next run.
TEST(Survival, FileSizeLimitCutsCopiesAndReportsIt) {
  E2E_REQUIRE_POSIX_BINARY("a file-size limit (RLIMIT_FSIZE)");
  constexpr unsigned long kLimit = 40000;
  const long when = 1421144000;
  e2e::Message big = e2e::makeMessage("big.eml", "anna.berg", "bo.lind", when, 100000);
  e2e::Message small = e2e::makeMessage("small.eml", "cleo", "dan", when, 300);
  e2e::Scratch dir;
  e2e::place(dir, {big, small});
  e2e::RunOptions options;
  options.fileSizeLimit = kLimit;
  e2e::RunResult r = dir.run(options);

  Day day;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes,
            "Email: bo.lind\nEmail: anna.berg\nEmail: dan\nEmail: cleo\n\nFinished: 2 Email "
            "Moved!\npostvane: 1 message(s) could not be filed and stay in this folder (" +
                e2e::copyPath(day.root, big, "-R") + ": File too large); see Postvane.log\n");
  for (const std::string side : {"-R", "-S"}) {
    std::string copy = e2e::copyPath(day.root, big, side);
    EXPECT_TRUE(holds(r.logAppended, errorBlock("write " + copy + ": File too large"))) << copy;
    EXPECT_TRUE(holds(r.logAppended, "File Copied: big.eml To: " + copy + "\r\n"));
    EXPECT_FALSE(dir.exists(copy)) << copy;
  }
  e2e::Tree tree = dir.tree();
  e2e::expectNoMessageLost(tree, {big, small});
  EXPECT_EQ(tree["big.eml"], big.bytes);
  e2e::expectBothSidesCopied(tree, {small});
}

TEST(Survival, LogThatIsAFolderIsReportedOnceAndLeftAlone) {
  e2e::Mailbox box = e2e::smallMailbox();
  e2e::Scratch dir;
  e2e::place(dir, box);
  dir.makeDir("Postvane.log");
  dir.write("Postvane.log/kept", "not a log\n");
  e2e::RunResult r = dir.run();

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes,
            "postvane: cannot write Postvane.log: Is a directory\n"
            "Email: bo.lind\nEmail: anna.berg\n\nFinished: 2 Email Moved!\n");
  e2e::Tree tree = dir.tree();
  EXPECT_EQ(tree["Postvane.log"], "<dir>");
  EXPECT_EQ(tree["Postvane.log/kept"], "not a log\n");
  expectFiledAndMoved(dir, box);
}

// File names are bytes: neither a broken UTF-8 sequence nor a control
// character keeps a message from being filed and moved.
TEST(Survival, NamesThatAreNotUtf8OrHoldLineEndsAreFiled) {
  const long when = 1421144000;
  e2e::Mailbox box;
  for (const std::string name : {"caf\xE9.eml", "\xFF\xFE.eml", "line\nfeed.eml", "return\r.eml",
                                 "\xC3\xA9t\xC3\xA9.eml", "\x1B[31m.eml"}) {
    box.push_back(e2e::makeMessage(name, "anna.berg", "bo.lind", when, 200));
  }
  e2e::Scratch dir;
  e2e::place(dir, box);
  e2e::RunResult r = dir.run();

  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "Email: bo.lind\nEmail: anna.berg\n\nFinished: 6 Email Moved!\n");
  for (const e2e::Message& m : box) {
    EXPECT_TRUE(holds(r.logAppended, "Get File: " + m.name + "\r\n")) << m.name;
    EXPECT_TRUE(holds(r.logAppended, "File Moved: " + m.name + "\r\n")) << m.name;
  }
  expectFiledAndMoved(dir, box);
}

// A folder name longer than the file system allows cannot be looked at;
// the folder counts as present, so it is not announced, and the copy's
// creation fails with its block. Refused on every run, that copy is the one
// hole with which the message is still moved, and the end tells so.
TEST(Survival, AddressLongerThanANameMayBeFailsItsCopyOnly) {
  const long when = 1421144000;
  for (std::size_t length : {256u, 300u, 5000u}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    std::string address(length, 'a');
    e2e::Message m = e2e::makeMessage("a.eml", "anna.berg", address, when, 200);
    e2e::Scratch dir;
    e2e::place(dir, {m});
    e2e::RunResult r = dir.run();

    Day day;
    std::string copy = e2e::copyPath(day.root, m, "-R");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.stderrBytes,
              "Email: anna.berg\n\nFinished: 1 Email Moved!\npostvane: 1 "
              "message(s) were filed without a copy whose name the file system "
              "refuses (" +
                  copy + ": File name too long); see Postvane.log\n");
    EXPECT_TRUE(holds(r.logAppended, errorBlock("open " + copy + ": File name too long")));
    EXPECT_TRUE(holds(r.logAppended, "File Copied: a.eml To: " + copy + "\r\n"));
    EXPECT_FALSE(holds(r.logAppended, "Make Folder: " + address));
    EXPECT_TRUE(holds(r.logAppended, "\r\nAll Folder Created: 1\r\n"));
    e2e::Tree tree = dir.tree();
    e2e::expectNoMessageLost(tree, {m}, e2e::Where::backup);
    EXPECT_TRUE(tree[e2e::copyPath(day.root, m, "-S")] == m.bytes);
  }
}

// Header values that look like paths out of the folder, or that no path
// may hold. The addresses are given bare and in angle brackets, as From and
// as To.
const char* const kHostileValues[] = {
    "../x", "/etc", "..",  ".", "../../tmp/x", "../sentinel/a.eml", "./../x", "..\\..\\x", " .. ",
    "..;",  "..,x", "~/x", "/", "//",          "x/../../..",        "a\rb",   "a\nb",      "<a\nb>",
    "*",    "|",
};

std::string hostileMessage(const std::string& value, const std::string& date, std::size_t n) {
  return "From: " + value + "\r\nTo: <" + value + ">, x\r\nDate: " + date + "\r\n\r\nhostile " +
         std::to_string(n) + "\r\n";
}

e2e::Mailbox hostileMailbox() {
  std::vector<std::string> values;
  for (const char* v : kHostileValues) values.emplace_back(v);
  values.push_back("AllMails " + e2e::today());  // the sorting root's own name
  values.push_back("~MovedEmails " + e2e::today());
  values.emplace_back("a\0b", 3);
  values.emplace_back(std::string(1, '\0'));
  values.emplace_back(300, 'a');
  values.emplace_back(5000, '.');
  std::string dots;
  for (int i = 0; i < 2000; ++i) dots += "../";
  values.push_back(dots);
  const std::string dates[] = {"Tue, 13 Jan 2015 10:13:20 +0000", "../../x",
                               "Tue, 13 Jan 2015 10:13:20 /etc/passwd", ""};
  e2e::Mailbox box;
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::string name = "hostile-" + std::to_string(100 + i) + ".eml";
    box.push_back({name, hostileMessage(values[i], dates[i % 4], i), "", "", ""});
  }
  return box;
}

bool isRunOutput(const std::string& path, const Day& day) {
  auto under = [&](const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
  };
  return path == "Postvane.log" || under(day.root) || under(day.backup);
}

// Entries made under the sorting root are address folders and copies only:
// nothing deeper, nothing that is not a message copy.
void expectRootHoldsOnlyCopies(const e2e::Tree& tree, const Day& day) {
  for (const auto& [path, bytes] : tree) {
    if (path.rfind(day.root + "/", 0) != 0) continue;
    std::string inside = path.substr(day.root.size() + 1);
    int depth = 1 + occurrences(inside, "/");
    bool copy = bytes != "<dir>" && inside.ends_with(".eml") && bytes.starts_with("From: ");
    EXPECT_TRUE(depth == 1 || (depth == 2 && copy)) << path;
    if (bytes != "<dir>") {
      EXPECT_TRUE(copy) << path;
    }
  }
}

TEST(UnsafeInput, NoHeaderValueReachesOutsideTheRootTheBackupAndTheLog) {
  e2e::Neighbourhood around;
  std::unique_ptr<e2e::Scratch> dir = around.workDir();
  dir->makeDir("etc");
  dir->write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  dir->makeDir("tmp");
  dir->write("tmp/x", "kept\n");
  dir->write("x", "kept too\n");
  e2e::Mailbox box = hostileMailbox();
  e2e::place(*dir, box);
  e2e::Tree before = dir->tree();
  e2e::RunResult r = dir->run();

  Day day;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(
      holds(r.stderrBytes, "\nFinished: " + std::to_string(box.size()) + " Email Moved!\n"));
  EXPECT_TRUE(holds(r.logAppended, ": invalid argument\r\n"));  // the zero byte's copies
  e2e::Tree after = dir->tree();
  e2e::expectNoMessageLost(after, box, e2e::Where::backup);
  for (const e2e::Message& m : box) before.erase(m.name);
  for (const auto& [path, bytes] : after) {
    if (isRunOutput(path, day)) continue;
    auto was = before.find(path);
    EXPECT_TRUE(was != before.end() && was->second == bytes) << path << " was made or changed";
  }
  for (const auto& [path, bytes] : before) {
    EXPECT_TRUE(after.count(path) == 1) << path << " was removed";
  }
  expectRootHoldsOnlyCopies(after, day);
  around.expectUntouched();
}

}  // namespace
