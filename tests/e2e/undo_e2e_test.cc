// The undo recipe that the README and the manual page give, run as they
// write it: after the runs of a day it brings the folder back to what it
// was, and it removes no copy while an original could not go back.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::mail;

// The date that the documents write in their example.
const std::string kDocumentedDay = "2026-12-21";

std::string sourceFile(const std::string& relative) {
  std::ifstream in(e2e::sourceDir() + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The text between `open` and `close` after `heading`, or "" when absent.
std::string between(const std::string& text, const std::string& heading, const std::string& open,
                    const std::string& close) {
  std::size_t at = text.find(heading);
  if (at == std::string::npos) return "";
  std::size_t start = text.find(open, at);
  if (start == std::string::npos) return "";
  start += open.size();
  std::size_t end = text.find(close, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string readmeRecipe() {
  return between(sourceFile("README.md"), "\n## Undo\n", "```\n", "```\n");
}

// The manual writes each "-" as "\-".
std::string manualRecipe() {
  return replaceAll(between(sourceFile("man/postvane.1"), "\n.SH UNDO\n", ".EX\n", ".EE\n"), "\\-",
                    "-");
}

// Runs `script` with sh in `folder`; gives its exit status.
int runShell(const std::string& folder, const std::string& script) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) == 0) ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The recipe for the day of the runs; both documents give the same one.
std::string todaysRecipe() {
  std::string recipe = readmeRecipe();
  EXPECT_NE(recipe, "") << "README.md has no undo recipe";
  EXPECT_EQ(manualRecipe(), recipe) << "the manual page and the README give different recipes";
  return replaceAll(recipe, kDocumentedDay, e2e::today());
}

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

  EXPECT_EQ(runShell(dir.path(), todaysRecipe()), 0);
  EXPECT_TRUE(e2e::sameTree(dir.files(), before));
  EXPECT_TRUE(dir.exists("Postvane.log"));
}

// A newer file of a handled message's name came in after the run: it is
// not replaced, its original stays in the backup folder, and the copies
// are kept, so nothing of either is lost.
TEST(Undo, RecipeStopsBeforeTheCopiesWhenAnOriginalCannotGoBack) {
  e2e::Scratch dir;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan"));
  ASSERT_EQ(dir.run().exitCode, 0);
  dir.write("a.eml", "a newer message of the same name");
  e2e::Tree after = dir.files();

  EXPECT_NE(runShell(dir.path(), todaysRecipe()), 0);
  e2e::Tree expected = after;
  expected.erase(e2e::backupName() + "/b.eml");
  expected["b.eml"] = after[e2e::backupName() + "/b.eml"];
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected));
}

}  // namespace
