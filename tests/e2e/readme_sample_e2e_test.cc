// The README's picture of the sample mailbox before and after a run, and
// its excerpt of the log, are what a run of the sample really gives, so the
// front page cannot drift from the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/harness.h"
#include "tests/e2e/undo_recipe.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The `n`th fenced block (from 0) after `heading` in the README, or "".
std::string readmeBlock(const std::string& heading, int n) {
  const std::string fence = "```\n";
  std::string text = readFile(fs::path(e2e::sourceDir()) / "README.md");
  std::size_t at = text.find("\n" + heading + "\n");
  for (int i = 0; at != std::string::npos; ++i) {
    std::size_t open = text.find(fence, at);
    if (open == std::string::npos) return "";
    std::size_t close = text.find(fence, open + fence.size());
    if (close == std::string::npos) return "";
    if (i == n) return text.substr(open + fence.size(), close - open - fence.size());
    at = close + fence.size();
  }
  return "";
}

// The files of a tree as the README lists them: "./name", one a line.
std::string fileListing(const e2e::Tree& tree) {
  std::string listing;
  for (const auto& [path, bytes] : tree) {
    if (bytes != "<dir>") listing += "./" + path + "\n";
  }
  return listing;
}

std::string withToday(std::string text) {
  const std::string day = e2e::kDocumentedDay;
  for (std::size_t at; (at = text.find(day)) != std::string::npos;) {
    text.replace(at, day.size(), e2e::today());
  }
  return text;
}

TEST(ReadmeSample, BeforeAndAfterAreWhatARunOfTheSampleGives) {
  e2e::Scratch dir;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(e2e::sourceDir()) / "examples/mailbox")) {
    dir.write(entry.path().filename().string(), readFile(entry.path()));
  }
  EXPECT_EQ(fileListing(dir.tree()), readmeBlock("## Before and after", 0));
  ASSERT_EQ(dir.run().exitCode, 0);
  EXPECT_EQ(fileListing(dir.tree()), withToday(readmeBlock("## Before and after", 1)));
  // The README's excerpt of the log is a piece of this run's log, its CR LF
  // line ends written as line feeds.
  std::string log = dir.read("Postvane.log");
  for (std::size_t at; (at = log.find('\r')) != std::string::npos;) log.erase(at, 1);
  std::string excerpt = withToday(readmeBlock("## What the console and the log say", 1));
  ASSERT_NE(excerpt, "");
  EXPECT_NE(log.find(excerpt), std::string::npos) << excerpt;
}

}  // namespace
