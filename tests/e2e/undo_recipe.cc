/*
 * Cuts the undo recipe out of the README and the manual page's source, turns the page's escapes
 * back so the two compare byte for byte, and puts today's date in the README's text. A missing
 * file, heading or fence passes through as an empty string until todaysUndoRecipe fails the test
 * on it. runShell then runs such a script in a child process and waits for it.
 */
#include "tests/e2e/undo_recipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/e2e/harness.h"

namespace e2e {

namespace {

std::string sourceFile(const std::string& relative) {
  std::ifstream in(sourceDir() + "/" + relative, std::ios::binary);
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
  // The README's two fences are the same text, so a search from the opening one would find it
  // again as the close.
  start += open.size();
  std::size_t end = text.find(close, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Going on after the inserted text keeps it from being replaced again; `from` must not be empty.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string readmeRecipe() {
  return between(sourceFile("README.md"), "\n## Undo\n", "```\n", "```\n");
}

// The manual writes each "-" as "\-" and each "\" as "\e".
std::string manualRecipe() {
  std::string roff = between(sourceFile("man/postvane.1"), "\n.SH UNDO\n", ".EX\n", ".EE\n");
  // "\-" goes first: the page's "\e-" must end as "\-", and the other order would make it "-".
  return replaceAll(replaceAll(roff, "\\-", "-"), "\\e", "\\");
}

}  // namespace

std::string todaysUndoRecipe() {
  std::string recipe = readmeRecipe();
  EXPECT_NE(recipe, "") << "README.md has no undo recipe";
  EXPECT_EQ(manualRecipe(), recipe) << "the manual page and the README give different recipes";
  return replaceAll(recipe, kDocumentedDay, today());
}

int runShell(const std::string& folder, const std::string& script) {
  pid_t child = ::fork();
  if (child == 0) {
    // A failed chdir or exec ends the child with 127, so it never returns into the test program.
    if (::chdir(folder.c_str()) == 0) ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace e2e
