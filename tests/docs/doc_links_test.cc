// Every relative link of the README and of the pages in docs/ leads to a
// file or folder of the source tree, and every #anchor to a heading of the
// page it names, as GitHub makes heading anchors: the pages are read on
// GitHub, in a clone and in the Windows package, and a moved page or a
// renamed heading must not leave a reader at a dead end.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = POSTVANE_SOURCE_DIR;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The lines of a Markdown text outside fenced code blocks, with inline
// code spans blanked, so that an example such as `[x](y)` is no link.
std::vector<std::string> proseLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    for (std::size_t open = line.find('`'); open != std::string::npos;
         open = line.find('`', open + 1)) {
      std::size_t close = line.find('`', open + 1);
      if (close == std::string::npos) break;
      line.replace(open, close - open + 1, close - open + 1, ' ');
      open = close;
    }
    lines.push_back(line);
  }
  return lines;
}

// GitHub's anchor of a heading: lower case, every character but letters,
// digits, spaces, '-' and '_' dropped, spaces made '-'; a repeated heading
// gets "-1", "-2", ...
std::set<std::string> anchorsOf(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  std::istringstream in(text);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.empty() || line[0] != '#') continue;
    std::size_t start = line.find_first_not_of('#');
    if (start == std::string::npos || line[start] != ' ') continue;
    std::string slug;
    for (unsigned char c : line.substr(start + 1)) {
      if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_') {
        slug += static_cast<char>(std::tolower(c));
      } else if (c == ' ') {
        slug += '-';
      }
    }
    int repeats = seen[slug]++;
    anchors.insert(repeats == 0 ? slug : slug + "-" + std::to_string(repeats));
  }
  return anchors;
}

struct Link {
  std::string target;
};

// The targets of inline links "[text](target)" and of reference
// definitions "[name]: target".
std::vector<Link> linksOf(const std::string& text) {
  std::vector<Link> links;
  for (const std::string& line : proseLines(text)) {
    for (std::size_t at = line.find("]("); at != std::string::npos; at = line.find("](", at + 2)) {
      std::size_t end = line.find(')', at + 2);
      if (end != std::string::npos) links.push_back({line.substr(at + 2, end - at - 2)});
    }
    std::size_t definition = line.find("]: ");
    if (line.rfind("[", 0) == 0 && definition != std::string::npos) {
      links.push_back({line.substr(definition + 3)});
    }
  }
  return links;
}

bool isExternal(const std::string& target) {
  std::size_t colon = target.find(':');
  return colon != std::string::npos && target.find('/') > colon;
}

std::vector<fs::path> documents() {
  std::vector<fs::path> pages{kSource / "README.md"};
  for (const fs::directory_entry& entry : fs::directory_iterator(kSource / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  return pages;
}

// What is wrong with `target` linked from `page`, or "" when it resolves.
std::string brokenBecause(const fs::path& page, const std::string& target) {
  std::size_t hash = target.find('#');
  std::string file = target.substr(0, hash);
  fs::path resolved = file.empty() ? page : page.parent_path() / file;
  if (!fs::exists(resolved)) return "no such file: " + resolved.lexically_normal().string();
  if (hash == std::string::npos) return "";
  std::string anchor = target.substr(hash + 1);
  if (!fs::is_regular_file(resolved) || resolved.extension() != ".md") {
    return "an anchor into a file that is no Markdown page";
  }
  if (!anchorsOf(readFile(resolved)).contains(anchor)) return "no heading for #" + anchor;
  return "";
}

TEST(DocumentLinks, EveryRelativeLinkResolves) {
  std::vector<fs::path> pages = documents();
  ASSERT_GT(pages.size(), 1u) << "docs/ holds no page";
  int checked = 0;
  for (const fs::path& page : pages) {
    for (const Link& link : linksOf(readFile(page))) {
      if (isExternal(link.target)) continue;
      ++checked;
      EXPECT_EQ(brokenBecause(page, link.target), "")
          << page.filename().string() << ": (" << link.target << ")";
    }
  }
  EXPECT_GT(checked, 10) << "the pages link to hardly anything: is the link syntax still read?";
}

// Every page of docs/ is linked from the README, so a reader of the front
// page finds all of them.
TEST(DocumentLinks, TheReadmeLinksEveryPage) {
  std::set<std::string> linked;
  for (const Link& link : linksOf(readFile(kSource / "README.md"))) {
    linked.insert(link.target.substr(0, link.target.find('#')));
  }
  for (const fs::path& page : documents()) {
    if (page.filename() == "README.md") continue;
    EXPECT_TRUE(linked.contains("docs/" + page.filename().string())) << page.filename().string();
  }
}

// The rules of the check itself, on texts made for it.
TEST(DocumentLinks, AnchorsAndLinksAreReadAsGitHubReadsThem) {
  std::set<std::string> anchors = anchorsOf(
      "# How a run files a folder\n## The log\n## The log\n```\n# not a heading\n```\n"
      "### postvane.exe under Wine\n## Build it, and try it!\n");
  EXPECT_EQ(anchors, (std::set<std::string>{"how-a-run-files-a-folder", "the-log", "the-log-1",
                                            "postvaneexe-under-wine", "build-it-and-try-it"}));
  std::vector<Link> links =
      linksOf("see [a](docs/a.md#x) and `[b](code.md)`\n```\n[c](fenced.md)\n```\n[d]: d.md\n");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].target, "docs/a.md#x");
  EXPECT_EQ(links[1].target, "d.md");
  EXPECT_TRUE(isExternal("https://example.org/a"));
  EXPECT_FALSE(isExternal("docs/a.md"));
}

}  // namespace
