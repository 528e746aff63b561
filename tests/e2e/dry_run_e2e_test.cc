// The dry run shows what the next real run does: its standard output is the
// text that a real run started right after it appends to the log, its
// standard error is that run's, and it leaves the folder as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::kFeb2;
using e2e::kJan13;
using e2e::mail;

// The sample mailbox of the README, as it is in the source tree.
void placeSampleMailbox(const e2e::Scratch& dir) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(e2e::sourceDir() + "/examples/mailbox")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    dir.write(entry.path().filename().string(), bytes.str());
  }
}

// kJan13's stamp, for the texts of the table below: a table built before
// main cannot read another file's constants, which may not be made yet.
const std::string kJan13Stamp = "2015-01-13-101305";

struct DryRunCase {
  const char* name;
  void (*prepare)(const e2e::Scratch& dir);
  bool restricted;  // needs a run that missing rights bind
  // Texts the dry run must show, so that a case cannot pass by showing
  // nothing at all.
  std::vector<std::string> shown;
};

void PrintTo(const DryRunCase& c, std::ostream* out) {
  *out << c.name;
}

const DryRunCase kCases[] = {
    {"SampleMailbox",
     placeSampleMailbox,
     false,
     {"Make Root Folder: ", "Make Folder: billing@paperclip.example\r\n",
      "/ci@northwind.example/2023-03-16-021503-S-1.eml\r\n",
      "Make Backup Folder: ", "File Moved: invoice-4471.eml\r\n"}},
    // Today's folders stand: the numbering goes on after the earlier
    // copies, a name already in the backup folder is passed by, and the
    // log is continued.
    {"SecondRunOfTheDay",
     [](const e2e::Scratch& dir) {
       placeSampleMailbox(dir);
       dir.run();
       dir.write("Quarterly figures.eml", "came back\r\n");
       dir.write("again.eml", mail("Marta <marta.kowalczyk@northwind.example>",
                                   "Jonas <jonas@fjordline.example>",
                                   {"Tue, 14 Mar 2023 09:41:17 +0100", "", ""}));
       dir.write("new.eml", mail("new@sender.example", "jonas@fjordline.example", kFeb2));
     },
     false,
     {"Get File: Quarterly figures.eml\r\nAborted Because Exists!\r\n",
      "/jonas@fjordline.example/2023-03-14-094117-R-1.eml\r\n",
      "Make Folder: new@sender.example\r\n"}},
    // Copies an earlier run left with gaps in their numbers: each new copy
    // takes the lowest free number.
    {"GapsInTheNumbering",
     [](const e2e::Scratch& dir) {
       const std::string folder = e2e::rootName() + "/bo.lind/";
       dir.makeDir(e2e::rootName());
       dir.makeDir(folder);
       for (const std::string taken : {"", "-2", "-4"}) {
         dir.write(folder + kJan13.stamp + "-R" + taken + ".eml", "earlier " + taken);
       }
       for (const std::string name : {"a.eml", "b.eml", "c.eml", "d.eml"}) {
         dir.write(name, mail("anna.berg", "bo.lind", kJan13, name + "\r\n"));
       }
     },
     false,
     {kJan13Stamp + "-R-1.eml\r\n", kJan13Stamp + "-R-3.eml\r\n", kJan13Stamp + "-R-5.eml\r\n",
      kJan13Stamp + "-R-6.eml\r\n"}},
    // A message that cannot be opened gets no copies and is not moved; the
    // next one is not hurt.
    {"UnreadableMessage",
     [](const e2e::Scratch& dir) {
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       dir.write("b.eml", mail("cleo", "dan", kFeb2));
       ASSERT_EQ(::chmod(dir.at("a.eml").c_str(), 0), 0);
     },
     true,
     {"open a.eml: Permission denied", "File Moved: b.eml\r\n"}},
    // A folder named like a message: opened, but every read of it fails.
    {"FolderNamedLikeAMessage",
     [](const e2e::Scratch& dir) {
       dir.makeDir("x.eml");
       dir.write("x.eml/inner.eml", mail("anna.berg", "bo.lind"));
     },
     false,
     {"read x.eml: ", "File Moved: x.eml\r\n"}},
    // The user's own link to another message: by the time the run comes to
    // the link, it has moved the message away, so the link leads nowhere.
    {"OwnLinkToAMovedMessage",
     [](const e2e::Scratch& dir) {
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       ASSERT_EQ(::symlink("a.eml", dir.at("latest.eml").c_str()), 0);
     },
     false,
     {"File Moved: a.eml\r\nGet File: latest.eml\r\n",
      "\r\n---\r\nopen latest.eml: No such file or directory\r\n---\r\n"}},
    // A link among the run's own folders is never gone through; the copies
    // under it fail, in the words of the real run.
    {"LinkAmongTheRunsFolders",
     [](const e2e::Scratch& dir) {
       dir.makeDir("elsewhere");
       ASSERT_EQ(::symlink("elsewhere", dir.at(e2e::rootName()).c_str()), 0);
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
     },
     false,
     {"/bo.lind/" + kJan13Stamp + "-R.eml: Too many levels of symbolic links\r\n"}},
    // Addresses that differ only in case: two folders where names are told
    // apart by case, one folder with numbered copies where they are not
    // (Windows); the dry run takes them as the file system does.
    {"AddressesThatDifferInCase",
     [](const e2e::Scratch& dir) {
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       dir.write("b.eml", mail("anna.berg", "Bo.Lind", kJan13, "Second\r\n"));
     },
     false,
     {"Make Folder: bo.lind\r\n", "File Moved: b.eml\r\n"}},
    // A move that an earlier run cut short between its link and its
    // removal: the message stands under both names, one file, and the run
    // finishes the move.
    {"MoveCutShort",
     [](const e2e::Scratch& dir) {
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       dir.write("b.eml", mail("cleo", "dan", kFeb2));
       dir.makeDir(e2e::backupName());
       ASSERT_EQ(::link(dir.at("a.eml").c_str(), dir.at(e2e::backupName() + "/a.eml").c_str()), 0);
     },
     false,
     {"Get File: a.eml\r\nFile Moved: a.eml\r\nGet File: b.eml\r\n"}},
    // A folder that cannot be listed makes an empty run, with the reason.
    {"UnlistableFolder",
     [](const e2e::Scratch& dir) {
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
     },
     true,
     {"\r\n---\r\nopen ./: Permission denied\r\n---\r\n"}},
};

class DryRun : public ::testing::TestWithParam<DryRunCase> {};

TEST_P(DryRun, ShowsWhatTheNextRealRunAppendsAndChangesNothing) {
  const DryRunCase& c = GetParam();
  if (c.restricted) {
    E2E_REQUIRE_RESTRICTED_RUN();
  }
  e2e::Scratch dir;
  c.prepare(dir);
  if (HasFatalFailure()) return;
  e2e::RunOptions options = c.restricted ? e2e::restrictedRun(dir) : e2e::RunOptions{};
  e2e::Tree before = dir.tree();

  std::vector<e2e::RunResult> shown;
  for (const std::string flag : {"-n", "--dry-run"}) {
    e2e::RunOptions dry = options;
    dry.args = {flag};
    shown.push_back(dir.run(dry));
    EXPECT_EQ(shown.back().exitCode, 0) << flag;
    EXPECT_TRUE(e2e::sameTree(dir.tree(), before)) << flag << " changed the folder";
  }
  EXPECT_TRUE(
      e2e::sameText(e2e::maskBanners(shown[0].stdoutBytes), e2e::maskBanners(shown[1].stdoutBytes)))
      << "-n and --dry-run differ";
  const e2e::RunResult& dryRun = shown[1];

  e2e::RunResult real = dir.run(options);
  EXPECT_EQ(real.exitCode, 0);
  EXPECT_EQ(real.stdoutBytes, "");
  EXPECT_TRUE(
      e2e::sameText(e2e::maskBanners(dryRun.stdoutBytes), e2e::maskBanners(real.logAppended)));
  EXPECT_TRUE(e2e::sameText(dryRun.stderrBytes, real.stderrBytes + e2e::kDryRunLine))
      << "standard error";
  for (const std::string& text : c.shown) {
    EXPECT_NE(dryRun.stdoutBytes.find(text), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DryRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
