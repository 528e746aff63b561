// The in-memory system answers as the real one does: each scenario runs on
// both, one in a scratch folder, and the outcomes and resulting trees must
// agree (the system's own message texts aside).
#include "platform/fake/fake_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// One thing that stands in a scenario's tree before its steps run. List a folder before whatever
// lies in it: the fake makes parents for a file, but the real tree is built with plain streams and
// symlinks, which make none.
struct Entry {
  enum Kind { file, folder, link } kind;
  std::string path;
  std::string content;  // a file's bytes, a link's target
};

// One call and how it came out, as text: the presence, or "ok", or the
// failure's kind with the operation's word from the error text.
struct Step {
  // Stands before the outcome in the compared text, so that a mismatch shows which call it came
  // from.
  std::string what;
  std::function<std::string(sys::Files&)> act;
};

// The steps run in order on one tree, so each sees what the earlier ones left: the second
// makeDir("n") meets the folder that the first one made. No expected answers are written down; a
// scenario checks only that the two systems agree.
struct Scenario {
  const char* why;
  std::vector<Entry> tree;
  std::vector<Step> steps;
};

// Reduces a failure to what both systems must share. A notFound failure with the message "open x:
// no such entry" becomes "notFound open"; the path and the system's own wording are dropped. Kinds
// other than notFound and exists all read "other", so a difference between two of those does not
// show.
std::string outcome(const sys::Error& e) {
  if (!e) return "ok";
  const char* kind = e.kind() == sys::Failure::notFound ? "notFound"
                     : e.kind() == sys::Failure::exists ? "exists"
                                                        : "other";
  return std::string(kind) + " " + e.message().substr(0, e.message().find(' '));
}

// The lambda captures the path by value, as in the other builders, because the steps are kept in
// kScenarios long after the builder's argument is gone.
Step query(const std::string& path) {
  return {"query " + path, [path](sys::Files& s) {
            switch (s.query(path)) {
              case sys::Presence::exists:
                return "exists";
              case sys::Presence::notFound:
                return "notFound";
              case sys::Presence::unknown:
                return "unknown";
            }
            // Reached only by a value outside the three enumerators, which the switch covers in
            // full.
            return "?";
          }};
}

Step makeDir(const std::string& path) {
  return {"makeDir " + path, [path](sys::Files& s) { return outcome(s.makeDir(path)); }};
}

Step createNew(const std::string& path) {
  return {"createNew " + path, [path](sys::Files& s) {
            sys::Error e;
            // The copy is never given its name, so by CopyFile's promise it goes with `f` when the
            // lambda returns. A later createNew or query of the same path shows whether both
            // systems keep that promise.
            auto f = s.createNew(path, nullptr, e);
            return outcome(e) + (f ? " open" : "");
          }};
}

// Opens the message and reads it in blocks of 4 bytes, then its first
// block once more from the start.
Step read(const std::string& path) {
  return {"read " + path, [path](sys::Files& s) {
            sys::Error e;
            auto f = s.openRead(path, e);
            if (e) return outcome(e);
            std::string bytes;
            char block[4];
            // Starts above 0 only to enter the loop; afterwards 0 means the end of the message.
            std::size_t got = 1;
            while (got > 0 && !e) {
              // The offset is the count of bytes gathered so far. The 14 bytes of "From: a\nTo:
              // b\n" come as 4, 4, 4 and 2 when reads fill their block, then 0 ends the loop. A
              // failed read must set `got` to 0, or stale bytes of the block would be appended.
              e = f->readAt(bytes.size(), block, sizeof block, got);
              bytes.append(block, got);
            }
            // Going back to offset 0 shows that the offset given decides what is read, not a
            // position left by the earlier reads.
            if (!e) e = f->readAt(0, block, sizeof block, got);
            return outcome(e) + " [" + bytes + "] [" + std::string(block, got) + "]";
          }};
}

Step copy(const std::string& from, const std::string& to) {
  return {"copy " + from + " " + to, [from, to](sys::Files& s) {
            sys::Error openError, createError;
            auto in = s.openRead(from, openError);
            // Tried even when the open failed, with a null message, which createNew accepts. Both
            // failures can thus be compared in one step.
            auto out = s.createNew(to, in.get(), createError);
            // With either side missing nothing is copied and the third outcome reads "ok", so it
            // tells of a copy only when the first two are "ok" as well.
            sys::Error copyError = (in && out ? in->copyInto(*out) : sys::Error());
            return outcome(openError) + ", " + outcome(createError) + ", " + outcome(copyError);
          }};
}

Step rename(const std::string& from, const std::string& to) {
  return {"rename " + from + " " + to,
          [from, to](sys::Files& s) { return outcome(s.renameNoReplace(from, to)); }};
}

Step list(const std::string& path) {
  return {"list " + path, [path](sys::Files& s) {
            sys::NameList names;
            std::string text = outcome(s.listFolder(path, names));
            // The fake lists names in the order they came and a real folder in an order of its
            // own, so they are sorted before comparing. After a failure the list is empty and only
            // the outcome remains.
            names.sortBytewise();
            for (std::size_t i = 0; i < names.size(); ++i) text.append(" ").append(names[i]);
            return text;
          }};
}

Step append(const std::string& path, const std::string& bytes) {
  return {"append " + path,
          [path, bytes](sys::Files& s) { return outcome(s.appendOnce(path, bytes)); }};
}

Step linkTarget(const std::string& path) {
  return {"ownLinkTarget " + path, [path](sys::Files& s) {
            std::optional<std::string> target = s.ownLinkTarget(path);
            return target ? "-> " + *target : std::string("none");
          }};
}

Step isLink(const std::string& path) {
  return {"isLink " + path,
          [path](sys::Files& s) { return std::string(s.isLink(path) ? "link" : "no link"); }};
}

// The length is given because a string made from the literal alone would end at the zero byte and
// hold just "z". Defined ahead of kScenarios, which copies it during its own initialization.
const std::string kZero("z\0z", 3);

// `count` of the user's own links, `name`1 to `name`<count>, each leading to
// the next and the last to `target`.
std::vector<Entry> linkChain(const std::string& name, int count, const std::string& target) {
  // For "ok", 3 and "m.eml" the chain is ok1 to ok2, ok2 to ok3, ok3 to m.eml. A count of 0 gives
  // no links.
  std::vector<Entry> chain;
  for (int k = 1; k <= count; ++k) {
    std::string next = k == count ? target : name + std::to_string(k + 1);
    chain.push_back({Entry::link, name + std::to_string(k), next});
  }
  return chain;
}

std::vector<Entry> joined(std::vector<Entry> a, const std::vector<Entry>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In the last scenario ok1 passes exactly kMaxLinks links to reach m.eml and long1 one more, while
// long2 starts one link further on and is back at the limit. The pair long1 and long2 therefore
// tests both sides of the boundary.
const Scenario kScenarios[] = {
    {"queries",
     {{Entry::file, "a.eml", "A"}, {Entry::folder, "d", ""}, {Entry::file, "d/x", "X"}},
     {query("a.eml"), query("d"), query("d/x"), query("d//x"), query("d/./x"), query("d/"),
      query("./"), query("missing"), query("missing/x"), query("a.eml/x"), query("a.eml/"),
      query(""), query(kZero), query("d/" + kZero)}},
    {"folders",
     {{Entry::file, "a.eml", "A"}, {Entry::folder, "d", ""}},
     {makeDir("n"), makeDir("n"), makeDir("d"), makeDir("d/"), makeDir("d/e"), makeDir("missing/e"),
      makeDir("gone/."), makeDir("d/."), makeDir("a.eml/e"), makeDir(kZero),
      makeDir("d/" + kZero)}},
    {"new files never replace",
     {{Entry::file, "a.eml", "A"}, {Entry::folder, "d", ""}, {Entry::file, "d/x", "X"}},
     {createNew("d/y"), createNew("d/y"), createNew("d/x"), createNew("d"), createNew("missing/y"),
      createNew("a.eml/y"), createNew("d/" + kZero), query("d/y")}},
    {"reads",
     {{Entry::file, "a.eml", "From: a\nTo: b\n"}, {Entry::folder, "x.eml", ""}},
     {read("a.eml"), read("missing.eml"), read("x.eml"), read(kZero)}},
    {"copies",
     {{Entry::file, "a.eml", "From: a\r\n\r\nbody\xFF"},
      {Entry::folder, "x.eml", ""},
      {Entry::folder, "d", ""},
      {Entry::file, "d/taken", "T"}},
     {copy("a.eml", "d/c"), copy("x.eml", "d/e"), copy("missing.eml", "d/m"),
      copy("a.eml", "d/taken"), copy("missing.eml", "missing/m")}},
    {"renames never replace",
     {{Entry::file, "a.eml", "A"},
      {Entry::file, "b.eml", "B"},
      {Entry::folder, "f.eml", ""},
      {Entry::file, "f.eml/in", "I"},
      {Entry::folder, "d", ""},
      {Entry::file, "d/b.eml", "old"}},
     {rename("a.eml", "d/a.eml"), rename("b.eml", "d/b.eml"), rename("gone.eml", "d/gone.eml"),
      rename("f.eml", "missing/f.eml"), rename("f.eml", "f.eml/f.eml"), rename("f.eml", "d/f.eml"),
      rename(kZero, "d/z")}},
    {"listings",
     {{Entry::file, "b.eml", ""},
      {Entry::file, "a.eml", ""},
      {Entry::folder, "d", ""},
      {Entry::file, "d/x", ""}},
     {list("./"), list("d"), list("missing"), list("b.eml")}},
    {"appends",
     {{Entry::folder, "d", ""}, {Entry::file, "old.log", "old\r\n"}},
     {append("new.log", "one"), append("new.log", "two"), append("old.log", "more"),
      append("d", "x"), append("missing/x.log", "x"), append(kZero, "x"), append("empty.log", "")}},
    {"symbolic links",
     {{Entry::folder, "real", ""},
      {Entry::file, "real/m.eml", "M"},
      {Entry::link, "AllMails", "real"},
      {Entry::link, "own.eml", "real/m.eml"},
      {Entry::link, "dangling.log", "made.log"}},
     {query("AllMails"), query("AllMails/m.eml"), query("AllMails/new"), makeDir("AllMails"),
      makeDir("AllMails/new"), createNew("AllMails/c.eml"), createNew("own.eml"), read("own.eml"),
      append("dangling.log", "text"), isLink("AllMails"), isLink("real"), isLink("missing"),
      linkTarget("own.eml"), linkTarget("AllMails"), linkTarget("dangling.log"), linkTarget("real"),
      linkTarget("real/m.eml"), linkTarget("missing"), rename("own.eml", "real/moved.eml")}},
    {"chains of own links end after the most links in a row",
     joined(joined({{Entry::file, "m.eml", "M"}}, linkChain("ok", sys::kMaxLinks, "m.eml")),
            linkChain("long", sys::kMaxLinks + 1, "m.eml")),
     {read("ok1"), read("long1"), read("long2"), copy("long1", "c1"), copy("ok1", "c2"),
      append("long1", "x"), append("ok1", "y")}},
};

void build(sys::FakeSystem& fake, const std::vector<Entry>& tree) {
  for (const Entry& e : tree) {
    if (e.kind == Entry::file) fake.addFile(e.path, e.content);
    if (e.kind == Entry::folder) fake.addFolder(e.path);
    // Leaves the link owned by the user, the default, to match the real tree, where the test
    // process makes the links and so owns them.
    if (e.kind == Entry::link) fake.addLink(e.path, e.content);
  }
}

void build(const fs::path& root, const std::vector<Entry>& tree) {
  for (const Entry& e : tree) {
    fs::path at = root / e.path;
    if (e.kind == Entry::folder) fs::create_directories(at);
    // The target need not exist, which the dangling.log entry relies on, and a relative one is
    // read beside the link.
    if (e.kind == Entry::link) fs::create_symlink(e.content, at);
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before any step reads them.
    if (e.kind == Entry::file) std::ofstream(at, std::ios::binary) << e.content;
  }
}

using Tree = std::map<std::string, std::string>;

Tree treeOf(const sys::FakeSystem& fake) {
  Tree tree;
  for (const auto& [path, bytes] : fake.files()) tree[path] = "file " + bytes;
  for (const auto& path : fake.folders()) tree[path] = "folder";
  for (const auto& [path, target] : fake.links()) tree[path] = "link " + target;
  return tree;
}

// The iterator does not descend through links to folders, so what lies in "real" is listed once
// and not again under "AllMails".
Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = entry.path().lexically_relative(root).generic_string();
    // Must come before the folder test: is_directory() follows links and would report "AllMails"
    // as a folder.
    if (entry.is_symlink()) {
      tree[path] = "link " + fs::read_symlink(entry.path()).generic_string();
    } else if (entry.is_directory()) {
      tree[path] = "folder";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[path] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

std::vector<std::string> runSteps(sys::Files& system, const std::vector<Step>& steps) {
  std::vector<std::string> outcomes;
  for (const Step& step : steps) outcomes.push_back(step.what + " -> " + step.act(system));
  return outcomes;
}

TEST(FakeSystem, AnswersAsTheRealSystemDoes) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.why);
    sys::FakeSystem fake;
    build(fake, s.tree);
    std::vector<std::string> fakeOutcomes = runSteps(fake, s.steps);

    support::Scratch scratch;
    build(scratch.path(), s.tree);
    char home[PATH_MAX];
    // The steps name relative paths, so the real system needs the scratch folder as its working
    // folder, and the old one is kept to return to.
    ASSERT_NE(::getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    // The real system may hold folders open from an earlier scenario and would go on working
    // through them; letting go makes the steps open those of this scratch folder.
    sys::realSystem().files.releaseFolders();
    std::vector<std::string> realOutcomes = runSteps(sys::realSystem().files, s.steps);
    sys::realSystem().files.releaseFolders();
    // Goes back before the scratch folder's object ends with this round of the loop.
    ASSERT_EQ(::chdir(home), 0);

    EXPECT_EQ(fakeOutcomes, realOutcomes);
    EXPECT_EQ(treeOf(fake), treeOf(scratch.path()));
  }
}

// What the fake adds: names listed in the order they came, failures on
// chosen calls, and the log of calls.
TEST(FakeSystem, ListsNamesInTheOrderTheyCame) {
  sys::FakeSystem fake;
  // An order that is sorted neither way, so a sorted listing could not pass.
  for (const char* name : {"b", "a", "c"}) fake.addFile(name, "");
  sys::NameList names;
  ASSERT_FALSE(fake.listFolder("./", names));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ((std::vector<std::string_view>{names[0], names[1], names[2]}),
            (std::vector<std::string_view>{"b", "a", "c"}));
}

TEST(FakeSystem, FailsTheChosenCallOnly) {
  sys::FakeSystem fake;
  fake.addFile("a", "abcdef");
  // Counts only calls of readAt on "a"; the openRead below is another operation and does not use
  // up a count.
  fake.fail(sys::FakeSystem::Op::readAt, "a").onCall(2).message("bad sector");
  sys::Error opened;
  auto file = fake.openRead("a", opened);
  char block[8];
  std::size_t got = 0;
  EXPECT_FALSE(file->readAt(0, block, sizeof block, got));
  EXPECT_EQ(got, 6u);
  sys::Error second = file->readAt(0, block, sizeof block, got);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.message(), "read a: bad sector");
  EXPECT_EQ(got, 0u);
  // The fault was for the second read alone, so the third succeeds on the same open file.
  EXPECT_FALSE(file->readAt(0, block, sizeof block, got));
  // The failed read is in the log like the others.
  EXPECT_EQ(fake.callTexts(),
            (std::vector<std::string>{"openRead a", "readAt a", "readAt a", "readAt a"}));
}

TEST(FakeSystem, ReadFailsOnceTheChosenBytesGotThrough) {
  sys::FakeSystem fake;
  fake.addFile("a", "abcdef");
  fake.fail(sys::FakeSystem::Op::readAt, "a").afterBytes(3).message("bad sector");
  sys::Error opened;
  auto file = fake.openRead("a", opened);
  char block[2];
  std::size_t got = 0;
  std::string bytes;
  sys::Error error;
  // With blocks of 2 and a limit of 3, offset 0 gives "ab", offset 2 gives only "c", and offset 3
  // fails. The test on `got` ends the loop at the end of the file should the failure never come.
  while (!(error = file->readAt(bytes.size(), block, sizeof block, got)) && got > 0) {
    bytes.append(block, got);
  }
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(error.message(), "read a: bad sector");
}

}  // namespace
