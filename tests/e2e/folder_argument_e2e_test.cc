// A run that names its folder files it exactly as a run started in it
// would, wherever it is started; a dry run of it shows the same. Folders of
// an earlier run are refused, and a run that finds nothing says where it
// looked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::mail;

void placeMailbox(const e2e::Scratch& dir) {
  dir.write("a.eml", mail("Anna Berg <anna.berg>", "Bo Lind <bo.lind>"));
  dir.write("b.eml", mail("cleo", "dan", e2e::kFeb2));
  dir.write("c.EML", mail("cleo", "dan"));
  dir.write("notes.txt", "kept\n");
  dir.write("Postvane.log", "an earlier run\r\n");
}

// The words of a run from elsewhere: the folder in its absolute form (as
// Windows writes it under Wine, "Z:\..."), with `options` before or after.
std::vector<std::string> naming(const e2e::Scratch& dir, std::vector<std::string> before,
                                const std::vector<std::string>& after = {}) {
  before.push_back(e2e::shownPath(dir));
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// Two twins of one mailbox: one run in its folder without an argument, one
// started elsewhere with the folder named; the logs, consoles and trees
// are the same, and the folder it was started in is left as it was.
TEST(FolderArgument, FilesTheFolderAsARunStartedInItWould) {
  struct Case {
    const char* name;
    std::vector<std::string> before, after;
  };
  for (const Case& c : std::vector<Case>{
           {"FOLDER", {}, {}}, {"-- FOLDER", {"--"}, {}}, {"FOLDER --", {}, {"--"}}}) {
    SCOPED_TRACE(c.name);
    e2e::Scratch here, there, elsewhere;
    placeMailbox(here);
    placeMailbox(there);
    elsewhere.write("d.eml", mail("eve", "fay"));
    e2e::Tree elsewhereBefore = elsewhere.tree();

    e2e::RunResult inPlace = here.run();
    e2e::RunOptions named;
    named.args = naming(there, c.before, c.after);
    named.startIn = elsewhere.path();
    e2e::RunResult byName = there.run(named);

    EXPECT_EQ(byName.exitCode, 0);
    EXPECT_TRUE(byName.logOnlyAppended);
    EXPECT_TRUE(
        e2e::sameText(e2e::maskBanners(byName.logAppended), e2e::maskBanners(inPlace.logAppended)));
    EXPECT_NE(byName.logAppended.find("File Moved: b.eml"), std::string::npos);
    EXPECT_TRUE(e2e::sameText(byName.stderrBytes, inPlace.stderrBytes));
    EXPECT_TRUE(e2e::sameTree(there.files(), here.files()));
    EXPECT_TRUE(e2e::sameTree(elsewhere.tree(), elsewhereBefore));
  }
}

// The run from the parent folder with the folder's own relative name; "--"
// before a name that begins with a dash.
TEST(FolderArgument, ARelativeNameAndOneThatBeginsWithADash) {
  e2e::Scratch parent;
  e2e::Scratch dir(parent.path());
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  parent.makeDir("-x");
  parent.write("-x/b.eml", mail("cleo", "dan"));
  e2e::ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  e2e::RunOptions relative;
  relative.args = {dir.path().substr(parent.path().size() + 1)};
  relative.startIn = parent.path();
  expected.check(dir, dir.run(relative));

  e2e::RunOptions dashed;
  dashed.args = {"--", "-x"};
  e2e::RunResult r = parent.run(dashed);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(parent.exists("-x/" + e2e::backupName() + "/b.eml"));
  EXPECT_FALSE(parent.exists("Postvane.log"));
}

// A dry run of a named folder, the option before or after it, shows what
// the dry run in the folder shows, ends with its own line, and changes
// nothing in either folder.
TEST(FolderArgument, ADryRunOfANamedFolderShowsTheSameAndChangesNothing) {
  e2e::Scratch dir, elsewhere;
  placeMailbox(dir);
  e2e::Tree before = dir.tree(), elsewhereBefore = elsewhere.tree();
  e2e::RunOptions inPlace;
  inPlace.args = {"-n"};
  e2e::RunResult shownInPlace = dir.run(inPlace);
  ASSERT_EQ(shownInPlace.exitCode, 0);
  const std::string& console = shownInPlace.stderrBytes;
  ASSERT_GE(console.size(), e2e::kDryRunLine.size());
  EXPECT_EQ(console.substr(console.size() - e2e::kDryRunLine.size()), e2e::kDryRunLine);
  EXPECT_NE(shownInPlace.stdoutBytes.find("File Moved: a.eml"), std::string::npos);

  for (const std::vector<std::string>& args :
       {naming(dir, {"-n"}), naming(dir, {}, {"-n"}), naming(dir, {"--dry-run"})}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    e2e::RunOptions named;
    named.args = args;
    named.startIn = elsewhere.path();
    e2e::RunResult shown = dir.run(named);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(e2e::sameText(e2e::maskBanners(shown.stdoutBytes),
                              e2e::maskBanners(shownInPlace.stdoutBytes)));
    EXPECT_TRUE(e2e::sameText(shown.stderrBytes, console));
    EXPECT_TRUE(e2e::sameTree(dir.tree(), before));
    EXPECT_TRUE(e2e::sameTree(elsewhere.tree(), elsewhereBefore));
  }
}

// A folder without messages is named by its absolute path after the
// summary, with the names in another case of .eml that were passed over;
// the log is that of any empty run.
TEST(FolderArgument, AnEmptyFolderIsNamedWhereverTheRunStarted) {
  e2e::Scratch dir, elsewhere;
  dir.write("a.EML", mail("anna.berg", "bo.lind"));
  dir.write("b.Eml", mail("anna.berg", "bo.lind"));
  dir.write("notes.txt", "kept\n");
  e2e::ExpectedRun expected;
  expected.startFrom(dir);
  expected.check(dir, dir.run());
  EXPECT_NE(expected.console(e2e::shownPath(dir)).find("; 2 name(s) ending in .EML"),
            std::string::npos);

  e2e::RunOptions named;
  named.args = {e2e::shownPath(dir)};
  named.startIn = elsewhere.path();
  expected.nextRun(dir);
  expected.check(dir, dir.run(named));
  EXPECT_FALSE(elsewhere.exists("Postvane.log"));
}

// Started in a backup folder, a sorting root or an address folder of an
// earlier run, by its name or in it, the run would file those messages
// into folders of their own: it is refused with one line, and nothing in
// either folder is touched.
TEST(WrongFolder, AFolderOfAnEarlierRunIsRefusedAndLeftAsItWas) {
  const std::string backup = "~MovedEmails 2015-01-20", root = "AllMails 2015-01-20";
  const std::string address = root + "/bo.lind";
  struct Case {
    std::string folder;  // in the scratch folder
    bool named;          // by its name, or started in it
    std::string what, holder;
  };
  for (const Case& c : std::vector<Case>{{backup, false, "a backup folder", "it"},
                                         {backup, true, "a backup folder", "it"},
                                         {root, true, "a sorting folder", "it"},
                                         {address, false, "an address folder", root},
                                         {address, true, "an address folder", root}}) {
    SCOPED_TRACE(c.folder + (c.named ? ", named" : ""));
    e2e::Scratch dir;
    dir.makeDir(backup);
    dir.write(backup + "/a.eml", mail("anna.berg", "bo.lind"));
    dir.makeDir(root);
    dir.makeDir(address);
    dir.write(address + "/2015-01-13-101305-R.eml", mail("anna.berg", "bo.lind"));
    e2e::Tree before = dir.tree();
    e2e::RunOptions options;
    if (c.named) {
      options.args = {"-n", c.folder};
    } else {
      options.startIn = dir.at(c.folder);
    }
    e2e::RunResult r = dir.run(options);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.stdoutBytes, "");
    EXPECT_EQ(r.stderrBytes, "postvane: " + e2e::shownPath(dir.at(c.folder)) + " is " + c.what +
                                 " of an earlier run; run postvane in the folder that holds " +
                                 c.holder + "\n");
    EXPECT_TRUE(e2e::sameTree(dir.tree(), before));
  }
}

}  // namespace
