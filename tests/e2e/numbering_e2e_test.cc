// The numbering of copies that share one stamp, side and address: the
// lowest free number is taken, on a few messages and on many. The run
// remembers where it left off in each copy path, and the names must still
// be exactly those of the plain rule, which the expectation model works out
// by scanning from the plain name every time.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::kJan13;
using e2e::mail;

// Message `n` from anna.berg to bo.lind with one stamp; `n` tells the
// copies apart.
std::string numberedMail(const std::string& n) {
  return mail("anna.berg", "bo.lind", kJan13, n);
}

class Numbering : public ::testing::Test {
 protected:
  // Puts one message per name beside what stands in the folder (`aborted`
  // is a name already in the backup folder), and runs the sweep over them.
  void runOver(const std::vector<std::string>& names, const std::string& aborted = "") {
    for (const std::string& n : names) dir.write(n + ".eml", numberedMail(n));
    expected.nextRun(dir);
    if (!aborted.empty()) expected.aborted(aborted);
    for (const std::string& n : names) expected.message(n + ".eml", "anna.berg", "bo.lind");
    expected.check(dir, dir.run());
  }

  // The copy `file` in `folder` holds message `n`.
  void expectHolds(const std::string& folder, const std::string& file, const std::string& n) {
    EXPECT_EQ(dir.read(expected.in(folder, file)), numberedMail(n)) << folder << "/" << file;
  }

  e2e::Scratch dir;
  e2e::ExpectedRun expected;
};

TEST_F(Numbering, CopiesOfOneStampAndSideAreNumbered) {
  runOver({"a", "b", "c"});
  expectHolds("bo.lind", "2015-01-13-101305-R.eml", "a");
  expectHolds("anna.berg", "2015-01-13-101305-S-1.eml", "b");
  expectHolds("bo.lind", "2015-01-13-101305-R-2.eml", "c");
}

// The lowest free number is taken, the numbers above it are not skipped,
// and a folder at a copy name takes that name as a file does.
TEST_F(Numbering, FreeGapsAreFilledFromTheLowestNumber) {
  dir.makeDir(expected.root());
  dir.makeDir(expected.root() + "/bo.lind");
  dir.write(expected.in("bo.lind", "2015-01-13-101305-R.eml"), "plain, from before");
  dir.write(expected.in("bo.lind", "2015-01-13-101305-R-2.eml"), "two, from before");
  dir.makeDir(expected.in("bo.lind", "2015-01-13-101305-R-3.eml"));
  runOver({"d", "e", "f"});
  expectHolds("bo.lind", "2015-01-13-101305-R-1.eml", "d");
  expectHolds("bo.lind", "2015-01-13-101305-R-4.eml", "e");
  expectHolds("bo.lind", "2015-01-13-101305-R-5.eml", "f");
  expectHolds("anna.berg", "2015-01-13-101305-S.eml", "d");
  expectHolds("anna.berg", "2015-01-13-101305-S-2.eml", "f");
}

// The day's second run skips what the first moved, finds the folders in
// place and numbers its copies after those already there.
TEST_F(Numbering, SecondRunOfTheDayHandlesOnlyNewFiles) {
  runOver({"a"});
  dir.write("a.eml", numberedMail("a again"));
  runOver({"b", "c"}, "a.eml");
  EXPECT_EQ(dir.read("a.eml"), numberedMail("a again"));
  expectHolds("bo.lind", "2015-01-13-101305-R-2.eml", "c");
}

// --- many messages -----------------------------------------------------------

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

class ManyNumbers : public ::testing::Test {
 protected:
  // Something that stands in the sender's or a recipient's folder before
  // the run.
  void before(const std::string& folder, const std::string& name) {
    for (const std::string& path : {expected.root(), expected.root() + "/" + folder}) {
      if (!dir.exists(path)) dir.makeDir(path);
    }
    dir.write(expected.in(folder, name), "from an earlier run: " + name);
  }

  // Writes messages first..last-1, all from one sender, to recipients taken
  // in turn from `recipients`, and tells the model the run will handle them.
  void addMessages(int first, int last, const std::vector<std::string>& recipients) {
    for (int i = first; i < last; ++i) {
      dir.write(messageName(i), undated(kSender, to(i, recipients), i));
    }
    expected.nextRun(dir);
    for (int i = first; i < last; ++i) {
      expected.message(messageName(i), e2e::headerLine(kSender, to(i, recipients), "NotFound"),
                       "NotFound", to(i, recipients), kSender);
    }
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
      EXPECT_EQ(dir.read(expected.in(c.folder, c.name)), undated(kSender, c.to, c.i))
          << c.folder << "/" << c.name;
    }
  }

  static const std::string& to(int i, const std::vector<std::string>& recipients) {
    return recipients[static_cast<std::size_t>(i) % recipients.size()];
  }

  static constexpr const char* kSender = "desk@news.example";
  e2e::Scratch dir;
  e2e::ExpectedRun expected;
};

// 300 copies under one sender, interleaved with three recipients whose own
// numbers advance separately: what is remembered for one copy path must not
// leak into another.
TEST_F(ManyNumbers, ManyUndatedMessagesTakeConsecutiveNumbersInListingOrder) {
  addMessages(0, 300, {"ann@example.org", "bo@example.org", "cy@example.org"});
  expected.check(dir, dir.run());
  // The model is the oracle; spot-check it against the names a reader of
  // the folder expects.
  expectCopies({
      {kSender, "NotFound-S.eml", "ann@example.org", 0},
      {kSender, "NotFound-S-299.eml", "cy@example.org", 299},
      {"bo@example.org", "NotFound-R-99.eml", "bo@example.org", 298},
  });
  EXPECT_FALSE(dir.exists(expected.in(kSender, "NotFound-S-300.eml")));
}

// Gaps below, between and above what earlier runs left: every one is filled
// from the lowest, including a free plain name with numbers above it.
TEST_F(ManyNumbers, GapsLeftByEarlierRunsAreFilledFromTheLowest) {
  for (long n : {0, 1, 3, 4, 7}) before(kSender, numbered("NotFound-S", n));
  for (long n : {1, 2}) before("ann@example.org", numbered("NotFound-R", n));
  addMessages(0, 8, {"ann@example.org"});
  expected.check(dir, dir.run());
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
TEST_F(ManyNumbers, SecondRunOfTheDayRefillsRemovedCopiesThenContinues) {
  addMessages(0, 60, {"ann@example.org", "bo@example.org"});
  expected.check(dir, dir.run());

  for (const std::string path :
       {"desk@news.example/NotFound-S-10.eml", "desk@news.example/NotFound-S-20.eml",
        "bo@example.org/NotFound-R.eml"}) {
    ASSERT_EQ(::unlink(dir.at(expected.root() + "/" + path).c_str()), 0) << path;
  }
  addMessages(60, 66, {"ann@example.org", "bo@example.org"});
  expected.check(dir, dir.run());
  expectCopies({
      {kSender, "NotFound-S-10.eml", "ann@example.org", 60},
      {kSender, "NotFound-S-20.eml", "bo@example.org", 61},
      {kSender, "NotFound-S-60.eml", "ann@example.org", 62},
      {"bo@example.org", "NotFound-R.eml", "bo@example.org", 61},
      {"bo@example.org", "NotFound-R-30.eml", "bo@example.org", 63},
  });
}

// --- the cost, counted in existence queries -------------------------------

// The existence queries of one run: every stat-family call on a path, and
// each naming of a copy, which finds its name free or taken as a query
// would. The C library's calls on an open descriptor pass an empty path
// with AT_EMPTY_PATH and are left out (a copy named by its descriptor
// names its new path all the same).
long queriesOfRun(const e2e::Scratch& dir) {
  e2e::Scratch traceDir;
  e2e::RunOptions options =
      e2e::underStrace({"-f", "-qq", "-o", traceDir.at("trace"), "-e",
                        "trace=/^(newfstatat|fstatat64|statx|lstat|stat|openat|linkat)$"});
  e2e::RunResult r = dir.run(options);
  EXPECT_EQ(r.exitCode, 0) << r.stderrBytes;
  std::istringstream trace(traceDir.read("trace"));
  long count = 0;
  for (std::string line; std::getline(trace, line);) {
    bool naming = line.find("linkat(") != std::string::npos;
    if (line.find('"') == std::string::npos ||
        (!naming && line.find("AT_EMPTY_PATH") != std::string::npos)) {
      continue;
    }
    // Below the run's folders a path is queried by opening it as a folder
    // with O_PATH (a folder that is opened to be held counts alike: once a
    // folder); the other opens are no queries.
    bool opened = line.find("openat(") != std::string::npos;
    bool query = !opened || line.find("O_PATH") != std::string::npos;
    if (query) ++count;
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
  // The backup test; the root, the folder and one naming on each side; the
  // backup folder, the backup path and the look at the message's name
  // before its move: ten per message.
  EXPECT_GE(small, 100 * 10);
  EXPECT_LE(large - small, 300 * 11) << "queries: " << small << " for 100, " << large << " for 400";
}

}  // namespace
