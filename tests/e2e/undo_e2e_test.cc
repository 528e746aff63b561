// The undo recipe that the README and the manual page give, run as they
// write it: after the runs of a day it brings the folder back to what it
// was, and it removes no copy while an original could not go back.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/undo_recipe.h"

namespace {

using e2e::mail;

// Two runs of one day, the second with a message that came meanwhile, and
// a folder named like a message: the recipe leaves what stood before.
TEST(Undo, RecipeBringsBackTheFolderAsItWasBeforeTheDaysRuns) {
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("Re_ a (1).eml", mail("bo.lind", "anna.berg"));
  dir.makeDir("folder.eml");
  dir.write("folder.eml/inside", "kept");
  dir.write("notes.txt", "not a message");
  e2e::Tree before = dir.files();
  ASSERT_EQ(dir.run().exitCode, 0);
  dir.write("c.eml", mail("cleo", "dan"));
  before["c.eml"] = dir.read("c.eml");
  ASSERT_EQ(dir.run().exitCode, 0);
  ASSERT_TRUE(dir.exists(e2e::backupName() + "/c.eml"));

  EXPECT_EQ(e2e::runShell(dir.path(), e2e::todaysUndoRecipe()), 0);
  EXPECT_TRUE(e2e::sameTree(dir.files(), before));
  EXPECT_TRUE(dir.exists("Postvane.log"));
}

// A newer file of a handled message's name came in after the run: it is
// not replaced, its original stays in the backup folder, and the copies
// are kept, so nothing of either is lost. The name is one that a shell or
// mv could take for something else.
class UndoBlocked : public ::testing::TestWithParam<const char*> {};

TEST_P(UndoBlocked, RecipeStopsBeforeTheCopiesWhenAnOriginalCannotGoBack) {
  const std::string name = GetParam();
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan"));
  ASSERT_EQ(dir.run().exitCode, 0);
  // The original of `name`, as if the run had moved a message of that name.
  const std::string backup = e2e::backupName() + "/";
  ASSERT_EQ(std::rename(dir.at(backup + "a.eml").c_str(), dir.at(backup + name).c_str()), 0);
  dir.write(name, "a newer message of the same name");
  e2e::Tree after = dir.files();

  EXPECT_NE(e2e::runShell(dir.path(), e2e::todaysUndoRecipe()), 0);
  e2e::Tree expected = after;
  expected.erase(backup + "b.eml");
  expected["b.eml"] = after[backup + "b.eml"];
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected));
}

INSTANTIATE_TEST_SUITE_P(Names, UndoBlocked,
                         ::testing::Values("a.eml", "-n.eml", "--help.eml", "new\nline.eml",
                                           " a b .eml", "*.eml"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return "name" + std::to_string(info.index);
                         });

}  // namespace
