// The numbering of copies that share one stamp, side and address, on many
// messages: the run remembers where it left off in each copy path, and the
// names must still be exactly those of the plain rule "the lowest free
// number", which the expectations below work out by scanning from the plain
// name every time.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using Tree = std::map<std::string, std::string>;

std::string messageName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "m%05d.eml", i);
  return name;
}

// No Date line, so both copies are stamped "NotFound". Every body differs,
// so a copy shows which message it came from.
std::string undated(const std::string& from, const std::string& to, int i) {
  return "From: News Desk <" + from + ">\r\nTo: Reader <" + to +
         ">, Other <other@example.org>\r\nSubject: edition " + std::to_string(i) +
         "\r\n\r\nBody of message " + std::to_string(i) + ".\r\n";
}

std::string numbered(const std::string& base, long n) {
  return n == 0 ? base + ".eml" : base + "-" + std::to_string(n) + ".eml";
}

// What runs of the day leave behind, worked out message by message with the
// plain rules: the log and standard error of the latest run, and the tree.
class Day {
 public:
  const std::string root = "AllMails " + e2e::today();
  const std::string backup = "~MovedEmails " + e2e::today();

  // Something that stands in the sorting root before the run.
  void before(const e2e::Scratch& dir, const std::string& folder, const std::string& name) {
    ensureFolder(dir, root);
    ensureFolder(dir, root + "/" + folder);
    std::string path = root + "/" + folder + "/" + name;
    dir.write(path, "from an earlier run: " + name);
    tree_[path] = "from an earlier run: " + name;
  }

  void remove(const e2e::Scratch& dir, const std::string& path) {
    ASSERT_EQ(::unlink(dir.at(path).c_str()), 0) << path;
    tree_.erase(path);
  }

  void beginRun() {
    log_.clear();
    stderr_.clear();
    made_ = 0;
    moved_ = 0;
  }

  void handles(const std::string& name, const std::string& bytes, const std::string& from,
               const std::string& to) {
    log_ += "Get File: " + name + "\r\nFrom: " + from + " To: " + to + " Date: NotFound\r\n";
    file(name, bytes, to, "NotFound-R");
    file(name, bytes, from, "NotFound-S");
    if (!tree_.count(backup)) {
      tree_[backup] = "<dir>";
      log_ += "Make Backup Folder: " + backup + "\r\n";
    }
    tree_[backup + "/" + name] = bytes;
    log_ += "File Moved: " + name + "\r\n";
    ++moved_;
  }

  std::string log() const { return e2e::framedLog(log_, made_, moved_); }
  std::string console() const {
    return stderr_ + "\nFinished: " + std::to_string(moved_) + " Email Moved!\n";
  }
  Tree tree(const std::string& logBytes) const {
    Tree t = tree_;
    t["Postvane.log"] = logBytes;
    return t;
  }

 private:
  void ensureFolder(const e2e::Scratch& dir, const std::string& path) {
    if (tree_.count(path)) return;
    dir.makeDir(path);
    tree_[path] = "<dir>";
  }

  void file(const std::string& name, const std::string& bytes, const std::string& address,
            const std::string& stamp) {
    if (!tree_.count(root)) {
      tree_[root] = "<dir>";
      log_ += "Make Root Folder: " + root + "\r\n";
    }
    std::string folder = root + "/" + address;
    if (!tree_.count(folder)) {
      tree_[folder] = "<dir>";
      stderr_ += "Email: " + address + "\n";
      log_ += "Make Folder: " + address + "\r\n";
      ++made_;
    }
    long n = 0;
    while (tree_.count(numbered(folder + "/" + stamp, n))) ++n;
    std::string path = numbered(folder + "/" + stamp, n);
    tree_[path] = bytes;
    log_ += "File Copied: " + name + " To: " + path + "\r\n";
  }

  Tree tree_;
  std::string log_;
  std::string stderr_;
  int made_ = 0;
  int moved_ = 0;
};

// Logs and trees of hundreds of messages are too large to print whole when
// they differ; these show where they part.
::testing::AssertionResult sameLines(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::size_t line = actual.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  return ::testing::AssertionFailure()
         << "the logs part at byte " << at << "; actual: \"" << actual.substr(line, 200)
         << "\", expected: \"" << expected.substr(line, 200) << "\"";
}

::testing::AssertionResult sameTree(const Tree& actual, const Tree& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  int shown = 0;
  for (const auto& [path, bytes] : actual) {
    auto it = expected.find(path);
    if (it == expected.end()) {
      failure << "\nunexpected: " << path;
    } else if (it->second != bytes) {
      failure << "\nother bytes: " << path;
    } else {
      continue;
    }
    if (++shown == 10) return failure;
  }
  for (const auto& [path, bytes] : expected) {
    if (actual.count(path) == 0) failure << "\nmissing: " << path;
    if (actual.count(path) == 0 && ++shown == 10) break;
  }
  return failure;
}

class Numbering : public ::testing::Test {
 protected:
  // Writes messages first..last-1, all from one sender, to recipients taken
  // in turn from `recipients`, and tells `day` the run will handle them.
  void addMessages(int first, int last, const std::vector<std::string>& recipients) {
    for (int i = first; i < last; ++i) {
      const std::string& to = recipients[static_cast<std::size_t>(i) % recipients.size()];
      std::string bytes = undated(kSender, to, i);
      dir.write(messageName(i), bytes);
      day.handles(messageName(i), bytes, kSender, to);
    }
  }

  void runAndCompare() {
    e2e::RunResult r = dir.run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.logOnlyAppended);
    EXPECT_TRUE(sameLines(e2e::maskBanners(r.logAppended), day.log()));
    EXPECT_EQ(r.stderrBytes, day.console());
    EXPECT_TRUE(sameTree(dir.tree(), day.tree(dir.read("Postvane.log"))));
  }

  // A copy the folder's reader would look up by name, and the message it
  // must hold: message `i`, sent to `to`.
  struct Copy {
    std::string folder;
    std::string name;
    std::string to;
    int i;
  };
  void expectCopies(const std::vector<Copy>& copies) {
    for (const Copy& c : copies) {
      EXPECT_EQ(dir.read(day.root + "/" + c.folder + "/" + c.name), undated(kSender, c.to, c.i))
          << c.folder << "/" << c.name;
    }
  }

  static constexpr const char* kSender = "desk@news.example";
  e2e::Scratch dir;
  Day day;
};

// 300 copies under one sender, interleaved with three recipients whose own
// numbers advance separately: what is remembered for one copy path must not
// leak into another.
TEST_F(Numbering, ManyUndatedMessagesTakeConsecutiveNumbersInListingOrder) {
  day.beginRun();
  addMessages(0, 300, {"ann@example.org", "bo@example.org", "cy@example.org"});
  runAndCompare();
  // The walk above is the oracle; spot-check it against the names a reader
  // of the folder expects.
  expectCopies({
      {kSender, "NotFound-S.eml", "ann@example.org", 0},
      {kSender, "NotFound-S-299.eml", "cy@example.org", 299},
      {"bo@example.org", "NotFound-R-99.eml", "bo@example.org", 298},
  });
  EXPECT_FALSE(dir.exists(day.root + "/" + kSender + "/NotFound-S-300.eml"));
}

// Gaps below, between and above what earlier runs left: every one is filled
// from the lowest, including a free plain name with numbers above it.
TEST_F(Numbering, GapsLeftByEarlierRunsAreFilledFromTheLowest) {
  for (long n : {0, 1, 3, 4, 7}) day.before(dir, kSender, numbered("NotFound-S", n));
  for (long n : {1, 2}) day.before(dir, "ann@example.org", numbered("NotFound-R", n));
  day.beginRun();
  addMessages(0, 8, {"ann@example.org"});
  runAndCompare();
  expectCopies({
      {kSender, "NotFound-S-2.eml", "ann@example.org", 0},
      {kSender, "NotFound-S-5.eml", "ann@example.org", 1},
      {kSender, "NotFound-S-6.eml", "ann@example.org", 2},
      {kSender, "NotFound-S-8.eml", "ann@example.org", 3},
      {kSender, "NotFound-S-12.eml", "ann@example.org", 7},
      {"ann@example.org", "NotFound-R.eml", "ann@example.org", 0},
      {"ann@example.org", "NotFound-R-3.eml", "ann@example.org", 1},
  });
}

// A later run of the day knows nothing of the first one's numbers: it scans
// from the plain name, so copies removed in between are replaced first and
// the numbering then goes on where the first run stopped.
TEST_F(Numbering, SecondRunOfTheDayRefillsRemovedCopiesThenContinues) {
  day.beginRun();
  addMessages(0, 60, {"ann@example.org", "bo@example.org"});
  runAndCompare();

  day.remove(dir, day.root + "/desk@news.example/NotFound-S-10.eml");
  day.remove(dir, day.root + "/desk@news.example/NotFound-S-20.eml");
  day.remove(dir, day.root + "/bo@example.org/NotFound-R.eml");
  day.beginRun();
  addMessages(60, 66, {"ann@example.org", "bo@example.org"});
  runAndCompare();
  expectCopies({
      {kSender, "NotFound-S-10.eml", "ann@example.org", 60},
      {kSender, "NotFound-S-20.eml", "bo@example.org", 61},
      {kSender, "NotFound-S-60.eml", "ann@example.org", 62},
      {"bo@example.org", "NotFound-R.eml", "bo@example.org", 61},
      {"bo@example.org", "NotFound-R-30.eml", "bo@example.org", 63},
  });
}

// --- the cost, counted in existence queries -------------------------------

// The existence queries of one run: every stat-family call on a path. The
// C library's calls on an open descriptor pass an empty path with
// AT_EMPTY_PATH and are left out.
long queriesOfRun(const e2e::Scratch& dir) {
  e2e::Scratch traceDir;
  e2e::RunOptions options = e2e::underStrace({"-f", "-qq", "-o", traceDir.at("trace"), "-e",
                                              "trace=/^(newfstatat|fstatat64|statx|lstat|stat)$"});
  e2e::RunResult r = dir.run(options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrBytes;
  std::istringstream trace(traceDir.read("trace"));
  long count = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find('"') != std::string::npos && line.find("AT_EMPTY_PATH") == std::string::npos) {
      ++count;
    }
  }
  return count;
}

long queriesForUndatedMessages(int n) {
  e2e::Scratch dir;
  for (int i = 0; i < n; ++i)
    dir.write(messageName(i), undated("desk@news.example", "ann@example.org", i));
  return queriesOfRun(dir);
}

// Each message costs a fixed number of queries however many copies of its
// stamp came before: quadrupling the messages adds three times the queries
// of the small run, not fifteen times as the scan from the plain name would.
TEST(NumberingCost, QueriesGrowLinearlyWithUndatedMessagesFromOneSender) {
  E2E_REQUIRE_STRACE();
  long small = queriesForUndatedMessages(100);
  long large = queriesForUndatedMessages(400);
  // The backup test; the root, the folder and one name on each side; the
  // backup folder and the backup path: nine per message.
  EXPECT_GE(small, 100 * 9);
  EXPECT_LE(large - small, 300 * 10) << "queries: " << small << " for 100, " << large << " for 400";
}

}  // namespace
