// A team folder: two ordinary users of one group in a folder of mode 3770
// (sticky, set-group-ID, the group's to write), with the common umask 002
// or a default ACL that gives the team everything. What a member's run
// makes there stays that member's: the other member can neither remove,
// change nor list any of it; and the other member's messages are left
// alone, neither read nor copied nor named in the log.
//
// The team is made as root, a group and two users of its own for each test;
// where that cannot be done its tests skip, with the reason. A sticky
// folder of one's own needs no team, and is tested as any user.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/lease_holder.h"

namespace {

using e2e::ExpectedRun;
using e2e::mail;

constexpr mode_t kTeamUmask = 002;

std::string leftAloneLine(int count) {
  return "postvane: " + std::to_string(count) +
         " message(s) of other users were left alone: in a folder with the sticky bit only "
         "their owner, the folder's owner or root may move them\n";
}

// Runs `command`, again for a while when it fails: useradd, userdel and
// their kin refuse to work while another of them holds the user database
// (another test of this file, started beside this one, making its team).
bool shell(const std::string& command) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

struct Member {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// A group and two members of it made for the test, each with a group of
// their own as their first; removed again with the object.
class Team {
 public:
  Team() {
    std::string tag = std::to_string(::getpid());
    group_ = "pvteam" + tag;
    if (!shell("groupadd " + group_)) {
      refused_ = "groupadd " + group_ + " failed";
      return;
    }
    made_.push_back("groupdel " + group_);
    struct group* g = ::getgrnam(group_.c_str());
    if (g == nullptr) {
      refused_ = "no group " + group_ + " after groupadd";
      return;
    }
    gid = g->gr_gid;
    runner = add("pvrun" + tag);
    other = add("pvoth" + tag);
  }
  ~Team() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) shell(*it);
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // Why the team could not be made, or "".
  const std::string& refused() const { return refused_; }

  e2e::RunOptions runAs(const Member& m) const {
    e2e::RunOptions options;
    options.uid = m.uid;
    options.gid = m.gid;
    options.groups = {gid};
    return options;
  }
  // `step`'s result as `m` in the team, umask 002.
  int as(const Member& m, const std::function<int()>& step) const {
    return e2e::asUser(m.uid, m.gid, {gid}, kTeamUmask, step);
  }

  gid_t gid = 0;
  Member runner, other;

 private:
  Member add(const std::string& name) {
    if (!refused_.empty()) return {};
    if (!shell("useradd -M -U -G " + group_ + " " + name)) {
      refused_ = "useradd " + name + " failed";
      return {};
    }
    // Undone in the other order: the user (even while a process of theirs
    // ends), then the user's own group where userdel leaves it.
    made_.push_back("! getent group " + name + " >/dev/null || groupdel " + name);
    made_.push_back("userdel -f " + name);
    struct passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) {
      refused_ = "no user " + name + " after useradd";
      return {};
    }
    return {name, pw->pw_uid, pw->pw_gid};
  }

  std::string group_, refused_;
  std::vector<std::string> made_;
};

#define REQUIRE_TEAM(team)                                                                    \
  E2E_REQUIRE_POSIX_BINARY("two users of a team");                                            \
  if (::geteuid() != 0) GTEST_SKIP() << "making a team of two users for the test needs root"; \
  Team team;                                                                                  \
  if (!team.refused().empty()) GTEST_SKIP() << "no team for the test: " << team.refused()

// A team folder at `dir`: root's, the team's group, mode 3770.
void makeTeamFolder(const e2e::Scratch& dir, const Team& team, uid_t owner = 0) {
  ASSERT_EQ(::chown(dir.path().c_str(), owner, team.gid), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 03770), 0);
}

// Puts a file of `owner`'s at `name`, of the team's group and mode `mode`.
void place(const e2e::Scratch& dir, const std::string& name, const std::string& bytes, uid_t owner,
           gid_t group, mode_t mode) {
  dir.write(name, bytes);
  ASSERT_EQ(::chown(dir.at(name).c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(dir.at(name).c_str(), mode), 0);
}

void placeLink(const e2e::Scratch& dir, const std::string& name, const std::string& target,
               uid_t owner, gid_t group) {
  ASSERT_EQ(::symlink(target.c_str(), dir.at(name).c_str()), 0);
  ASSERT_EQ(::lchown(dir.at(name).c_str(), owner, group), 0);
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// A default ACL on `folder` that gives the owner, the folder's group and
// the group `team` everything: what each new entry starts from, whatever the
// umask. Written as the kernel's extended attribute, so that no ACL tools
// are needed. Why it cannot be set, or "".
std::string giveTeamEverythingByDefault(const std::string& folder, gid_t team) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t none = 0xFFFFFFFF;
  // user::rwx, group::rwx, group:team:rwx, mask::rwx, other::---
  const Entry entries[] = {
      {0x01, 7, none}, {0x04, 7, none}, {0x08, 7, team}, {0x10, 7, none}, {0x20, 0, none}};
  std::vector<unsigned char> bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int k = 0; k < size; ++k) bytes.push_back(static_cast<unsigned char>(value >> (8 * k)));
  };
  put(2, 4);  // the attribute's version
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  if (::setxattr(folder.c_str(), "system.posix_acl_default", bytes.data(), bytes.size(), 0) == 0) {
    return "";
  }
  return std::string("the file system refuses a default ACL: ") + std::strerror(errno);
}

// What the other member may still do to `path`, something the run made:
// take it away, open it for reading or writing, list it, remove it. Each
// is tried on its own, as that member; the first that works is named.
std::string whatOtherMayDo(const Team& team, const e2e::Scratch& dir, const std::string& path) {
  std::string full = dir.at(path);
  const std::pair<const char*, std::function<bool()>> attempts[] = {
      {"rename it away", [&] { return ::rename(full.c_str(), dir.at(".taken").c_str()) == 0; }},
      {"append to it", [&] { return ::open(full.c_str(), O_WRONLY | O_APPEND) >= 0; }},
      {"read it",
       [&] { return !S_ISDIR(statOf(full).st_mode) && ::open(full.c_str(), O_RDONLY) >= 0; }},
      {"list it", [&] { return ::opendir(full.c_str()) != nullptr; }},
      {"make an entry in it",
       [&] {
         return ::open((full + "/forged.eml").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0;
       }},
      {"remove it", [&] { return ::unlink(full.c_str()) == 0 || ::rmdir(full.c_str()) == 0; }},
  };
  for (const auto& entry : attempts) {
    const std::function<bool()>& attempt = entry.second;
    if (team.as(team.other, [&] { return attempt() ? 1 : 0; }) != 0) return entry.first;
  }
  return "";
}

// The entries the run made: those of `after` that were not in `before`,
// and the log.
std::vector<std::string> madeByTheRun(const e2e::Tree& before, const e2e::Tree& after) {
  std::vector<std::string> made = {"Postvane.log"};
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) made.push_back(path);
  }
  return made;
}

void expectPrivate(const Team& team, const e2e::Scratch& dir,
                   const std::vector<std::string>& made) {
  e2e::Tree before = dir.tree();
  for (const std::string& path : made) {
    EXPECT_EQ(whatOtherMayDo(team, dir, path), "") << "the other member may do that to " << path;
  }
  EXPECT_TRUE(e2e::sameTree(dir.tree(), before)) << "what the other member's attempts left";
}

// The runner's two messages (one of mode 0600) and the runner's own link to
// the other member's message are filed; the other member's message, the
// folder owner's, and the other member's link to it are left alone. Every
// folder the run makes is 0700 and the new log 0600, under the umask 002 and
// under a default ACL alike, and the other member can do nothing to any of
// it.
TEST(TeamFolder, WhatARunMakesStaysPrivateAndOthersMessagesAreLeftAlone) {
  REQUIRE_TEAM(team);
  for (bool acl : {false, true}) {
    SCOPED_TRACE(acl ? "a default ACL gives the team everything" : "umask 002");
    e2e::Scratch dir;
    makeTeamFolder(dir, team);
    if (acl) {
      if (std::string why = giveTeamEverythingByDefault(dir.path(), team.gid); !why.empty()) {
        GTEST_SKIP() << why;
      }
    }
    if (!e2e::canRunAs(team.runner.uid, team.runner.gid, {team.gid}, dir.path())) {
      GTEST_SKIP() << team.runner.name << " cannot run postvane in " << dir.path();
    }
    const Member& me = team.runner;
    place(dir, "a.eml", mail("anna.berg", "bo.lind"), me.uid, team.gid, 0600);
    place(dir, "b.eml", mail("bert", "cleo", e2e::kFeb2), team.other.uid, team.gid, 0664);
    place(dir, "c.eml", mail("cleo", "dag"), me.uid, team.gid, 0664);
    placeLink(dir, "k.eml", "b.eml", me.uid, team.gid);
    placeLink(dir, "l.eml", "a.eml", team.other.uid, team.gid);
    place(dir, "r.eml", mail("root", "cleo"), 0, team.gid, 0664);
    e2e::Tree before = dir.files();

    ExpectedRun expected;
    expected.startFrom(dir);
    expected.files()["k.eml"] = dir.read("b.eml");
    expected.message("a.eml", "anna.berg", "bo.lind")
        .message("c.eml", "cleo", "dag")
        .message("k.eml", "bert", "cleo", e2e::kFeb2);
    expected.files()[expected.backedUp("k.eml")] = "-> b.eml";
    mode_t old = ::umask(kTeamUmask);
    e2e::RunResult r = dir.run(team.runAs(me));
    ::umask(old);

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended), expected.logText())) << "the log";
    EXPECT_TRUE(e2e::sameText(r.stderrBytes, expected.console() + leftAloneLine(3)));
    EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files())) << "the tree";
    for (const std::string& folder :
         {expected.root(), expected.root() + "/bo.lind", expected.root() + "/anna.berg",
          expected.root() + "/cleo", expected.root() + "/dag", expected.root() + "/bert",
          expected.backup()}) {
      struct stat st = statOf(dir.at(folder));
      EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << folder << " has mode 0" << st.st_mode;
      EXPECT_EQ(st.st_uid, me.uid) << folder;
    }
    struct stat log = statOf(dir.at("Postvane.log"));
    EXPECT_EQ(log.st_mode & 07777, 0600u) << std::oct << "the log has mode 0" << log.st_mode;
    EXPECT_EQ(log.st_uid, me.uid);
    expectPrivate(team, dir, madeByTheRun(before, dir.files()));
  }
}

// The other member holds a lease on their own message, as a file server
// does for its clients: the run does not open it, so it neither waits the
// kernel's lease-break time for it nor makes the holder let go.
TEST(TeamFolder, AnotherMembersLeaseIsNeverWaitedFor) {
  REQUIRE_TEAM(team);
  e2e::Scratch dir;
  makeTeamFolder(dir, team);
  if (!e2e::canRunAs(team.runner.uid, team.runner.gid, {team.gid}, dir.path())) {
    GTEST_SKIP() << team.runner.name << " cannot run postvane in " << dir.path();
  }
  place(dir, "a.eml", mail("anna.berg", "bo.lind"), team.runner.uid, team.gid, 0664);
  place(dir, "b.eml", mail("bert", "cleo", e2e::kFeb2), team.other.uid, team.gid, 0664);
  ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  std::optional<e2e::LeaseHolder> holder;
  e2e::RunOptions options = team.runAs(team.runner);
  options.beforeStart = [&] { holder.emplace(dir.at("b.eml")); };
  e2e::RunResult r = dir.run(options);
  if (!holder->refused().empty()) {
    GTEST_SKIP() << "the kernel refuses a write lease on b.eml here: " << holder->refused();
  }
  // Asked before the tree is read, which opens b.eml too.
  EXPECT_FALSE(holder->wasAsked()) << "the run opened the other member's message";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(r.logAppended), expected.logText())) << "the log";
  EXPECT_TRUE(e2e::sameText(r.stderrBytes, expected.console() + leftAloneLine(1)));
  holder.reset();
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files())) << "the tree";
}

// Whoever runs it, in a sticky folder of their own (as an ordinary user
// too, without a team): under the umask 002 every folder the run makes is
// 0700 and its new log 0600, and the run is otherwise what it always is.
TEST(TeamFolder, InAStickyFolderOfOnesOwnWhatARunMakesIsPrivate) {
  e2e::Scratch dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  mode_t old = ::umask(kTeamUmask);
  e2e::RunResult r = dir.run();
  ::umask(old);
  expected.check(dir, r);
  for (const std::string& folder : {expected.root(), expected.root() + "/bo.lind",
                                    expected.root() + "/anna.berg", expected.backup()}) {
    EXPECT_EQ(statOf(dir.at(folder)).st_mode & 07777, 0700u) << folder;
  }
  EXPECT_EQ(statOf(dir.at("Postvane.log")).st_mode & 07777, 0600u) << "the log";
}

// A log that an earlier version made 0660, and today's folders made 2770 by
// it, are the runner's: the run takes the group's and others' write away
// from them, so the other member can no longer forge a line or remove what
// the run files there. A dry run before it leaves them as they are.
TEST(TeamFolder, AnEarlierRunsLogAndFoldersLoseGroupWrite) {
  REQUIRE_TEAM(team);
  e2e::Scratch dir;
  makeTeamFolder(dir, team);
  if (!e2e::canRunAs(team.runner.uid, team.runner.gid, {team.gid}, dir.path())) {
    GTEST_SKIP() << team.runner.name << " cannot run postvane in " << dir.path();
  }
  const Member& me = team.runner;
  ExpectedRun expected;
  const std::vector<std::string> earlier = {expected.root(), expected.root() + "/bo.lind",
                                            expected.backup()};
  for (const std::string& folder : earlier) {
    dir.makeDir(folder);
    ASSERT_EQ(::chown(dir.at(folder).c_str(), me.uid, team.gid), 0);
    ASSERT_EQ(::chmod(dir.at(folder).c_str(), 02770), 0);
  }
  place(dir, "Postvane.log", "an older run's log\r\n", me.uid, team.gid, 0660);
  place(dir, "a.eml", mail("anna.berg", "bo.lind"), me.uid, team.gid, 0600);
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  mode_t old = ::umask(kTeamUmask);
  // A dry run first, which changes nothing, modes included.
  e2e::RunOptions dry = team.runAs(me);
  dry.args = {"--dry-run"};
  e2e::RunResult shown = dir.runOnce(dry);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(statOf(dir.at("Postvane.log")).st_mode & 07777, 0660u) << "the log after -n";
  for (const std::string& folder : earlier) {
    EXPECT_EQ(statOf(dir.at(folder)).st_mode & 07777, 02770u) << folder << " after -n";
  }
  e2e::RunResult r = dir.run(team.runAs(me));
  ::umask(old);
  expected.check(dir, r);
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(shown.stdoutBytes), expected.logText()));

  EXPECT_EQ(statOf(dir.at("Postvane.log")).st_mode & 07777, 0640u) << "the log";
  for (const std::string& folder : earlier) {
    EXPECT_EQ(statOf(dir.at(folder)).st_mode & 07777, 02750u) << folder;
  }
  EXPECT_EQ(statOf(dir.at(expected.root() + "/anna.berg")).st_mode & 07777, 0700u);
  std::string log = dir.at("Postvane.log");
  EXPECT_NE(team.as(team.other, [&] { return ::open(log.c_str(), O_WRONLY | O_APPEND) >= 0; }), 1)
      << "the other member may still append to the log";
  for (const std::string& path :
       {expected.backedUp("a.eml"), expected.in("bo.lind", e2e::kJan13.stamp + "-R.eml")}) {
    std::string full = dir.at(path);
    EXPECT_EQ(team.as(team.other, [&] { return ::unlink(full.c_str()) == 0 ? 0 : errno; }), EACCES)
        << "the other member's removal of " << path;
  }
}

// Where the runner owns the folder, or is root, the runner may move anyone's
// message: the other member's is filed with the runner's own.
TEST(TeamFolder, TheFoldersOwnerAndRootFileEveryonesMessages) {
  REQUIRE_TEAM(team);
  for (bool root : {false, true}) {
    SCOPED_TRACE(root ? "root runs in the other member's folder" : "the runner's own folder");
    e2e::Scratch dir;
    makeTeamFolder(dir, team, root ? team.other.uid : team.runner.uid);
    if (!e2e::canRunAs(team.runner.uid, team.runner.gid, {team.gid}, dir.path())) {
      GTEST_SKIP() << team.runner.name << " cannot run postvane in " << dir.path();
    }
    place(dir, "a.eml", mail("anna.berg", "bo.lind"), team.runner.uid, team.gid, 0664);
    place(dir, "b.eml", mail("bert", "cleo", e2e::kFeb2), team.other.uid, team.gid, 0664);
    ExpectedRun expected;
    expected.startFrom(dir)
        .message("a.eml", "anna.berg", "bo.lind")
        .message("b.eml", "bert", "cleo", e2e::kFeb2);
    mode_t old = ::umask(kTeamUmask);
    e2e::RunResult r = dir.run(root ? e2e::RunOptions() : team.runAs(team.runner));
    ::umask(old);
    expected.check(dir, r);
  }
}

}  // namespace
