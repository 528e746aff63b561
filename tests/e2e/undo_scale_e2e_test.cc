// The undo recipe on a backup folder of 100,000 names: the recipe hands
// the names to mv in batches, so no argument list grows with the folder,
// and names that a shell or mv could take for something else (leading
// dashes and dots, spaces, line feeds, glob characters, quotes) go back as
// they are.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/undo_recipe.h"

namespace {

using e2e::mail;

constexpr int kNames = 100000;

std::string oddName(int i) {
  static const char* const kShapes[] = {
      "%06d plain.eml",          "-%06d leading dash.eml", "--%06d.eml",
      "%06d\nline feed.eml",     ".%06d hidden.eml",       "*%06d [glob] ?.eml",
      "%06d 'quote\" \\ $x.eml", " %06d  spaces  .eml",
  };
  char name[64];
  std::snprintf(name, sizeof name, kShapes[i % std::size(kShapes)], i);
  return name;
}

TEST(UndoAtScale, RecipeBringsBackAHundredThousandNames) {
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("notes.txt", "not a message");
  e2e::Tree expected = dir.files();
  ASSERT_EQ(dir.run().exitCode, 0);
  // The rest of the day's originals, as earlier runs of the day left them.
  const std::string backup = e2e::backupName() + "/";
  for (int i = 0; i < kNames; ++i) {
    std::string name = oddName(i);
    dir.write(backup + name, std::to_string(i));
    expected[name] = std::to_string(i);
  }

  EXPECT_EQ(e2e::runShell(dir.path(), e2e::todaysUndoRecipe()), 0);
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected));
}

}  // namespace
