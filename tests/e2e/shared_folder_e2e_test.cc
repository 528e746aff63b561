// A working folder that other people can write to: links planted there, by
// another user or by anyone at the run's own folders, reach nothing outside
// the folder's own tree; the user's own links still work; copies are never
// more readable than their messages; a FIFO stalls nothing; and a link
// swapped between its check and its open is never followed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/survival_checks.h"

namespace {

using e2e::copiedLine;
using e2e::errorBlock;
using e2e::ExpectedRun;
using e2e::getFileLine;
using e2e::kJan13;
using e2e::mail;
using e2e::readingLines;

const std::string kSecret = "the victim's private file\n";
const std::string kBashrc = "# the victim's shell start-up file\n";
const std::string kLoop = "Too many levels of symbolic links";
const std::string kNoDevice = "No such device or address";

std::string linkNote(const std::string& folder) {
  return "postvane: " + folder + " is a symbolic link; not followed\n";
}

std::string logNote(const std::string& reason) {
  return "postvane: cannot write Postvane.log: " + reason + "\n";
}

void makeLink(const std::string& target, const std::string& at) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// What a run says beside the model: postvane's own notes on standard error
// before the model's lines, and whether the log could be written at all.
struct Outcome {
  std::string notes;
  bool logWritten = true;
};

// The log, standard error and tree that `expected` and `outcome` describe.
void expectRun(const ExpectedRun& expected, const e2e::Scratch& dir, const e2e::RunResult& r,
               const Outcome& outcome = {}) {
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.logOnlyAppended);
  EXPECT_TRUE(
      e2e::sameText(e2e::maskBanners(r.logAppended), outcome.logWritten ? expected.logText() : ""))
      << "the log";
  EXPECT_TRUE(e2e::sameText(r.stderrBytes, outcome.notes + expected.console())) << "standard error";
  EXPECT_TRUE(e2e::sameTree(dir.files(), expected.files())) << "the tree";
}

// The working folder inside a folder of its own, beside what a planted link
// would aim at: the victim's start-up file and private file, a folder of
// the attacker's, and the mail kept elsewhere that the user links to.
class Neighbours {
 public:
  Neighbours() {
    outer_.makeDir("home");
    outer_.write("home/.bashrc", kBashrc);
    outer_.makeDir("private");
    outer_.write("private/secret", kSecret);
    outer_.makeDir("attacker");
    if (::chmod(outer_.at("private/secret").c_str(), 0600) != 0 ||
        ::chmod(outer_.at("attacker").c_str(), 0777) != 0) {
      ADD_FAILURE() << "chmod beside the working folder";
    }
    outer_.makeDir("store");
    outer_.write("store/a.eml", mail("anna.berg", "bo.lind"));
    outer_.write("store/b.eml", mail("cleo", "dag", e2e::kFeb2));
    workName_ = work_.path().substr(outer_.path().size() + 1);
  }

  const e2e::Scratch& work() const { return work_; }
  const e2e::Scratch& outer() const { return outer_; }
  void remember() { before_ = outside(); }
  void expectUntouched() const {
    EXPECT_TRUE(e2e::sameTree(outside(), before_)) << "beside the working folder";
  }

 private:
  e2e::Tree outside() const {
    e2e::Tree entries = outer_.tree();
    std::erase_if(entries, [this](const auto& entry) {
      return entry.first == workName_ || entry.first.rfind(workName_ + "/", 0) == 0;
    });
    return entries;
  }

  e2e::Scratch outer_;
  e2e::Scratch work_{outer_.path()};
  std::string workName_;
  e2e::Tree before_;
};

// --- links planted by another user ------------------------------------------

struct Attack {
  const char* title;
  // Plants the links (through `plant`) and messages, and says what to expect.
  std::function<Outcome(const e2e::Scratch& dir,
                        const std::function<void(const std::string&, const std::string&)>& plant,
                        ExpectedRun& expected)>
      prepare;
};

const Attack kAttacks[] = {
    {"the log linked to the victim's start-up file, a message named with line feeds",
     [](const e2e::Scratch& dir, const auto& plant, ExpectedRun& expected) {
       plant("../home/.bashrc", "Postvane.log");
       dir.write("a\necho PWNED\n.eml", mail("anna.berg", "bo.lind"));
       expected.startFrom(dir).message("a\necho PWNED\n.eml", "anna.berg", "bo.lind");
       return Outcome{logNote("Permission denied"), false};
     }},
    {"the backup folder linked to the attacker's folder",
     [](const e2e::Scratch& dir, const auto& plant, ExpectedRun& expected) {
       plant("../attacker", expected.backup());
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       dir.write("b.eml", mail("cleo", "dag"));
       expected.startFrom(dir).unlooked("a.eml", kLoop, true).unlooked("b.eml", kLoop, true);
       return Outcome{linkNote(expected.backup())};
     }},
    {"a message linked to the victim's private file",
     [](const e2e::Scratch& dir, const auto& plant, ExpectedRun& expected) {
       plant("../private/secret", "x.eml");
       expected.startFrom(dir).unopened("x.eml", "open x.eml: Permission denied");
       return Outcome{};
     }},
    {"the sorting root linked to the attacker's folder",
     [](const e2e::Scratch& dir, const auto& plant, ExpectedRun& expected) {
       plant("../attacker", expected.root());
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       std::string toR = expected.in("bo.lind", kJan13.stamp + "-R.eml");
       std::string toS = expected.in("anna.berg", kJan13.stamp + "-S.eml");
       expected.startFrom(dir)
           .log(getFileLine("a.eml") + readingLines("anna.berg", "bo.lind", kJan13) +
                errorBlock("open " + toR + ": " + kLoop) + copiedLine("a.eml", toR) +
                errorBlock("open " + toS + ": " + kLoop) + copiedLine("a.eml", toS))
           .roadFailed("a.eml", "open " + toR + ": " + kLoop)
           .move("a.eml");
       return Outcome{linkNote(expected.root())};
     }},
    {"an address folder linked to the attacker's folder",
     [](const e2e::Scratch& dir, const auto& plant, ExpectedRun& expected) {
       dir.makeDir(expected.root());
       plant("../../attacker", expected.root() + "/bo.lind");
       dir.write("a.eml", mail("anna.berg", "bo.lind"));
       std::string toR = expected.in("bo.lind", kJan13.stamp + "-R.eml");
       expected.startFrom(dir)
           .log(getFileLine("a.eml") + readingLines("anna.berg", "bo.lind", kJan13) +
                errorBlock("open " + toR + ": " + kLoop) + copiedLine("a.eml", toR))
           .roadFailed("a.eml", "open " + toR + ": " + kLoop)
           .copy("a.eml", "anna.berg", kJan13.stamp + "-S")
           .move("a.eml");
       return Outcome{};
     }},
};

// Root runs postvane in a folder that an unprivileged user may write to and
// in which that user planted the links: none of them is followed, and
// nothing beside the folder is read, changed or exposed.
TEST(SharedFolder, LinksPlantedByAnotherUserReachNothingOutsideTheFolder) {
  E2E_REQUIRE_POSIX_BINARY("another user's links");
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's links (lchown) needs root";
  struct passwd* attacker = ::getpwnam("nobody");
  if (attacker == nullptr) GTEST_SKIP() << "no user \"nobody\" to plant the links";
  for (const Attack& attack : kAttacks) {
    SCOPED_TRACE(attack.title);
    Neighbours around;
    const e2e::Scratch& dir = around.work();
    auto plant = [&](const std::string& target, const std::string& at) {
      makeLink(target, dir.at(at));
      ASSERT_EQ(::lchown(dir.at(at).c_str(), attacker->pw_uid, attacker->pw_gid), 0);
    };
    ExpectedRun expected;
    Outcome outcome = attack.prepare(dir, plant, expected);
    // The folder is the attacker's to write to; root's own files stay root's.
    ASSERT_EQ(::chown(dir.path().c_str(), attacker->pw_uid, attacker->pw_gid), 0);
    around.remember();
    e2e::RunResult r = dir.run();
    expectRun(expected, dir, r, outcome);
    around.expectUntouched();
    for (const auto& [path, bytes] : dir.tree()) {
      EXPECT_EQ(bytes.find(kSecret), std::string::npos) << path << " holds the private file";
    }
  }
}

// --- the user's own links ----------------------------------------------------

// A folder of links to messages kept elsewhere, and the log linked to a file
// elsewhere, all the user's own: the messages are filed, the links (not the
// targets) are moved, and the log is appended to through its link.
TEST(SharedFolder, TheUsersOwnLinksAreFollowed) {
  Neighbours around;
  const e2e::Scratch& dir = around.work();
  around.outer().write("store/log", "an older run's log\r\n");
  makeLink("../store/a.eml", dir.at("a.eml"));
  makeLink("../store/b.eml", dir.at("b.eml"));
  makeLink("../store/log", dir.at("Postvane.log"));
  around.remember();
  ExpectedRun expected;
  expected.startFrom(dir);
  expected.files()["a.eml"] = around.outer().read("store/a.eml");
  expected.files()["b.eml"] = around.outer().read("store/b.eml");
  expected.message("a.eml", "anna.berg", "bo.lind").message("b.eml", "cleo", "dag", e2e::kFeb2);
  expected.files()[expected.backedUp("a.eml")] = "-> ../store/a.eml";
  expected.files()[expected.backedUp("b.eml")] = "-> ../store/b.eml";
  e2e::RunResult r = dir.run();
  expectRun(expected, dir, r);
  EXPECT_EQ(around.outer().read("store/log"), "an older run's log\r\n" + r.logAppended);
  EXPECT_EQ(dir.tree().at("Postvane.log"), "-> ../store/log");
}

// --- links at the run's own folders ---------------------------------------------

// Whoever owns them, links at the sorting root, an address folder or the
// backup folder are never gone through.
TEST(SharedFolder, LinksAtTheRunsFoldersAreNeverGoneThrough) {
  for (const Attack& attack : kAttacks) {
    std::string title = attack.title;
    if (title.find("victim") != std::string::npos) continue;  // another user's links
    SCOPED_TRACE(title);
    Neighbours around;
    const e2e::Scratch& dir = around.work();
    auto plant = [&](const std::string& target, const std::string& at) {
      makeLink(target, dir.at(at));
    };
    ExpectedRun expected;
    Outcome outcome = attack.prepare(dir, plant, expected);
    around.remember();
    e2e::RunResult r = dir.run();
    expectRun(expected, dir, r, outcome);
    around.expectUntouched();
  }
}

// --- folders and log of another user in a shared folder ------------------------

const std::string kForeign = "the folder belongs to another user";

// Two ordinary users share a folder through its group: the victim, who runs
// postvane, and the other user, who made some of the run's folders, or its
// log, before the run, open to all (umask 0).
struct SharedGroup {
  uid_t victim = 0;
  gid_t group = 0;
  uid_t other = 0;
  std::string otherName;
};

// Another ordinary user than `victim`, or nullopt.
std::optional<std::pair<uid_t, std::string>> anotherUser(uid_t victim) {
  std::optional<std::pair<uid_t, std::string>> found;
  ::setpwent();
  while (struct passwd* pw = ::getpwent()) {
    if (pw->pw_uid != 0 && pw->pw_uid != victim) {
      found.emplace(pw->pw_uid, pw->pw_name);
      break;
    }
  }
  ::endpwent();
  return found;
}

struct Planting {
  const char* title;
  // Makes the other user's entries in `plant` and says what to expect.
  std::function<Outcome(const e2e::Scratch& dir, const SharedGroup& users,
                        const std::function<void(const std::string&)>& plant,
                        ExpectedRun& expected)>
      prepare;
};

std::string foreignNote(const std::string& folder, const SharedGroup& users,
                        const std::string& consequence) {
  return "postvane: " + folder + " belongs to another user (" + users.otherName + "); " +
         consequence + "\n";
}

const Planting kPlantings[] = {
    {"the backup folder, the sorting root and an address folder",
     [](const e2e::Scratch& dir, const SharedGroup& users, const auto& plant,
        ExpectedRun& expected) {
       plant(expected.backup());
       plant(expected.root());
       plant(expected.root() + "/bo.lind");
       expected.startFrom(dir).unlooked("a.eml", kForeign, true).unlooked("b.eml", kForeign, true);
       return Outcome{foreignNote(expected.backup(), users, "no message was filed")};
     }},
    {"the sorting root and its address folders",
     [](const e2e::Scratch& dir, const SharedGroup& users, const auto& plant,
        ExpectedRun& expected) {
       plant(expected.root());
       plant(expected.root() + "/bo.lind");
       plant(expected.root() + "/anna.berg");
       std::string toR = expected.in("bo.lind", kJan13.stamp + "-R.eml");
       std::string toS = expected.in("anna.berg", kJan13.stamp + "-S.eml");
       expected.startFrom(dir).log(getFileLine("a.eml") +
                                   readingLines("anna.berg", "bo.lind", kJan13));
       expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R", "open " + toR + ": " + kForeign);
       expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S", "open " + toS + ": " + kForeign);
       expected.move("a.eml");
       return Outcome{foreignNote(expected.root(), users, "no copy was made in it")};
     }},
    {"an address folder in a sorting root of the working folder's owner",
     [](const e2e::Scratch& dir, const SharedGroup& users, const auto& plant,
        ExpectedRun& expected) {
       dir.makeDir(expected.root());
       if (::chmod(dir.at(expected.root()).c_str(), 01777) != 0) ADD_FAILURE() << "chmod";
       plant(expected.root() + "/bo.lind");
       std::string toR = expected.in("bo.lind", kJan13.stamp + "-R.eml");
       expected.startFrom(dir).log(getFileLine("a.eml") +
                                   readingLines("anna.berg", "bo.lind", kJan13));
       expected.copy("a.eml", "bo.lind", kJan13.stamp + "-R", "open " + toR + ": " + kForeign);
       expected.copy("a.eml", "anna.berg", kJan13.stamp + "-S").move("a.eml");
       std::string folder = expected.root() + "/bo.lind";
       return Outcome{foreignNote(folder, users, "no copy was made in it")};
     }},
    {"the log",
     [](const e2e::Scratch& dir, const SharedGroup& users, const auto& plant,
        ExpectedRun& expected) {
       dir.write("Postvane.log", "the other user's log\n");
       plant("Postvane.log");
       expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
       return Outcome{"postvane: cannot write Postvane.log: it belongs to another user (" +
                          users.otherName + ")\n",
                      false};
     }},
};

// Root's view of a folder that two ordinary users may write through its
// group, sticky (1770, 1775) as the kernel's own protection of such folders
// does not cover it: the other user's folders and log are not used, so that
// user can take neither the message nor its copies, and the log tells that
// user nothing; standard error says why. Without the sticky bit whoever may
// write the folder may remove its entries anyway, and such a folder shared by
// a group works as before: the other user's folders and log are used.
TEST(SharedFolder, AnotherUsersFoldersAndLogAreUsedOnlyWithoutTheStickyBit) {
  E2E_REQUIRE_POSIX_BINARY("two users' folders");
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folders (chown) needs root";
  E2E_REQUIRE_RESTRICTED_RUN();
  for (mode_t mode : {01770, 01775, 0770, 0775}) {
    for (const Planting& planting : kPlantings) {
      SCOPED_TRACE(::testing::Message()
                   << std::oct << "a folder of mode 0" << mode << ": " << planting.title);
      e2e::Scratch dir;
      dir.write("a.eml", mail("anna.berg", "bo.lind"));
      if (std::string(planting.title).starts_with("the backup")) {
        dir.write("b.eml", mail("cleo", "dag", e2e::kFeb2));
      }
      e2e::RunOptions options = e2e::restrictedRun(dir);
      SharedGroup users;
      users.victim = *options.uid;
      users.group = *options.gid;
      std::optional<std::pair<uid_t, std::string>> other = anotherUser(users.victim);
      if (!other) GTEST_SKIP() << "no second ordinary user";
      std::tie(users.other, users.otherName) = *other;
      ASSERT_EQ(::chown(dir.path().c_str(), 0, users.group), 0);
      ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
      auto plant = [&](const std::string& at) {
        if (!dir.exists(at)) dir.makeDir(at);
        ASSERT_EQ(::chown(dir.at(at).c_str(), users.other, users.group), 0);
        ASSERT_EQ(::chmod(dir.at(at).c_str(), dir.tree().at(at) == "<dir>" ? 0777 : 0666), 0);
      };
      ExpectedRun expected;
      Outcome outcome;
      bool sticky = (mode & 01000) != 0;
      if (sticky) {
        outcome = planting.prepare(dir, users, plant, expected);
      } else {
        ExpectedRun unused;
        planting.prepare(dir, users, plant, unused);
        expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
        if (dir.exists("b.eml")) expected.message("b.eml", "cleo", "dag", e2e::kFeb2);
      }
      std::string logBefore = dir.exists("Postvane.log") ? dir.read("Postvane.log") : "";
      e2e::RunResult r = dir.run(options);
      expectRun(expected, dir, r, outcome);
      if (!outcome.logWritten) {
        EXPECT_EQ(dir.read("Postvane.log"), logBefore);
      }
    }
  }
}

// --- copy modes ----------------------------------------------------------------

struct ModeCase {
  mode_t message;
  mode_t umask;
  bool foreignGroup;  // the message's group is not the one its copies get
  mode_t copy;
};

const ModeCase kModes[] = {
    {0600, 022, false, 0600}, {0640, 022, false, 0640}, {0644, 022, false, 0644},
    {0600, 077, false, 0600}, {0640, 077, false, 0600}, {0644, 077, false, 0600},
    {0660, 002, false, 0660}, {0666, 000, false, 0666}, {0400, 022, false, 0600},
    {0640, 022, true, 0600},  {0644, 022, true, 0604},  {0664, 002, true, 0604},
};

// Checks the mode of the four copies of the two messages that each copy
// mode case files.
void expectCopiesMode(const e2e::Scratch& dir, const ExpectedRun& expected, mode_t wanted) {
  for (const e2e::Date& date : {kJan13, e2e::kFeb2}) {
    for (const std::string& copy : {expected.in("bo.lind", date.stamp + "-R.eml"),
                                    expected.in("anna.berg", date.stamp + "-S.eml")}) {
      EXPECT_EQ(modeOf(dir.at(copy)), wanted)
          << std::oct << copy << " has mode 0" << modeOf(dir.at(copy));
    }
  }
}

// Runs on two messages of `c`'s mode, group and umask, and checks the
// copies' modes.
void expectCopyModes(const ModeCase& c) {
  // With a foreign group, also where the address folders stand already,
  // set-group-ID and of the message's group: there the copies get the
  // message's group, and so its group bits.
  for (bool groupsFolders : {false, true}) {
    if (groupsFolders && !c.foreignGroup) continue;
    SCOPED_TRACE(::testing::Message() << std::oct << "message 0" << c.message << ", umask 0"
                                      << c.umask << (c.foreignGroup ? ", a foreign group" : "")
                                      << (groupsFolders ? ", in folders of that group" : ""));
    e2e::Scratch dir;
    // Two messages each way, so that each folder's second copy follows
    // what its first showed of the group new files get there.
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    dir.write("b.eml", mail("anna.berg", "bo.lind", e2e::kFeb2));
    ExpectedRun expected;
    struct group* other = c.foreignGroup ? ::getgrnam("nogroup") : nullptr;
    if (c.foreignGroup && other == nullptr) other = ::getgrnam("nobody");
    ASSERT_TRUE(!c.foreignGroup || other != nullptr) << "no group of another user";
    for (const char* name : {"a.eml", "b.eml"}) {
      ASSERT_EQ(::chmod(dir.at(name).c_str(), c.message), 0);
      if (other == nullptr) continue;
      ASSERT_NE(other->gr_gid, ::getegid());
      ASSERT_EQ(::chown(dir.at(name).c_str(), static_cast<uid_t>(-1), other->gr_gid), 0);
    }
    if (groupsFolders) {
      for (const std::string& folder :
           {expected.root(), expected.root() + "/bo.lind", expected.root() + "/anna.berg"}) {
        dir.makeDir(folder);
        ASSERT_EQ(::chown(dir.at(folder).c_str(), static_cast<uid_t>(-1), other->gr_gid), 0);
        ASSERT_EQ(::chmod(dir.at(folder).c_str(), 02755), 0);
      }
    }
    expected.startFrom(dir)
        .message("a.eml", "anna.berg", "bo.lind")
        .message("b.eml", "anna.berg", "bo.lind", e2e::kFeb2);
    mode_t old = ::umask(c.umask);
    e2e::RunResult r = dir.run();
    ::umask(old);
    expectRun(expected, dir, r);
    expectCopiesMode(dir, expected,
                     groupsFolders ? (((c.message & 0666) | 0600) & ~c.umask) : c.copy);
  }
}

// A copy is never more readable than its message, and always the owner's
// to read and write.
TEST(SharedFolder, CopiesTakeTheirMessagesModeUnderTheUmask) {
  for (const ModeCase& c : kModes) {
    if (c.foreignGroup) continue;
    expectCopyModes(c);
    if (HasFatalFailure()) return;
  }
}

// The same of a message whose group is not the one its copies get: their
// group bits are not the message's then, unless they get its group too.
TEST(SharedFolder, CopiesOfAMessageOfAnotherGroupTakeTheirModeUnderTheUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a message a group of another user needs root";
  for (const ModeCase& c : kModes) {
    if (!c.foreignGroup) continue;
    expectCopyModes(c);
    if (HasFatalFailure()) return;
  }
}

// --- FIFOs ---------------------------------------------------------------------

// A FIFO named like a message is an unreadable message and is moved; a FIFO
// at the log is a log that cannot be opened, with or without a reader. No
// run waits for a writer or a reader.
TEST(SharedFolder, FifosStallNothing) {
  E2E_REQUIRE_POSIX_BINARY("FIFOs");
  {
    SCOPED_TRACE("a FIFO as a message");
    e2e::Scratch dir;
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    ASSERT_EQ(::mkfifo(dir.at("x.eml").c_str(), 0644), 0);
    ExpectedRun expected;
    expected.startFrom(dir)
        .message("a.eml", "anna.berg", "bo.lind")
        .unopened("x.eml", "open x.eml: " + kNoDevice);
    e2e::RunResult r = dir.run();
    expectRun(expected, dir, r);
  }
  for (bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "a FIFO as the log, a reader on it" : "a FIFO as the log");
    e2e::Scratch dir;
    dir.write("a.eml", mail("anna.berg", "bo.lind"));
    ASSERT_EQ(::mkfifo(dir.at("Postvane.log").c_str(), 0644), 0);
    int readEnd = -1;
    if (reader) {
      readEnd = ::open(dir.at("Postvane.log").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(readEnd, 0);
    }
    ExpectedRun expected;
    expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
    e2e::RunResult r = dir.run();
    expectRun(expected, dir, r, {logNote(kNoDevice), false});
    EXPECT_EQ(dir.tree().at("Postvane.log"), "<fifo>");
    if (reader) {
      char byte;
      EXPECT_LE(::read(readEnd, &byte, 1), 0) << "the log's text went into the FIFO";
      ::close(readEnd);
    }
  }
}

// --- the race --------------------------------------------------------------------

// The message link is checked and then, while strace holds the run right
// after the check, swapped by another process for a link to another
// message. The message is read through the link that was checked; the
// swapped link is met only by the later opens, which check it anew.
TEST(SharedFolder, ALinkSwappedAfterItsCheckIsNotTheOneFollowed) {
  E2E_REQUIRE_STRACE();
  auto prepare = [](const Neighbours& around) {
    makeLink("../store/a.eml", around.work().at("x.eml"));
  };
  // Which stat call of the run checks the link: the first that finds one.
  int invocation = 0;
  {
    Neighbours trial;
    prepare(trial);
    for (const e2e::Call& call : e2e::traceCalls(trial.work())) {
      if (call.name == "newfstatat" && e2e::holds(call.line, "S_IFLNK") &&
          e2e::holds(call.line, "AT_EMPTY_PATH")) {
        invocation = call.invocation;
        break;
      }
    }
  }
  ASSERT_GT(invocation, 0) << "no check of the link on its descriptor";

  Neighbours around;
  const e2e::Scratch& dir = around.work();
  prepare(around);
  e2e::Scratch traceDir;
  e2e::RunOptions options =
      e2e::underStrace({"-f", "-qq", "-o", traceDir.at("trace"), "-e", "trace=newfstatat", "-e",
                        "inject=newfstatat:delay_exit=1500000:when=" + std::to_string(invocation)});
  std::atomic<bool> done = false, swapped = false;
  std::thread swapper([&] {
    while (!done && !e2e::someProcessHolds(dir.at("x.eml"))) std::this_thread::yield();
    if (done) return;
    ::symlink("../store/b.eml", dir.at("swap").c_str());
    swapped = ::rename(dir.at("swap").c_str(), dir.at("x.eml").c_str()) == 0;
  });
  e2e::RunResult r = dir.run(options);
  done = true;
  swapper.join();
  ASSERT_TRUE(swapped) << "the link was not swapped while the run held it";
  EXPECT_TRUE(e2e::holds(traceDir.read("trace"), "(DELAYED)")) << "the check was not delayed";
  EXPECT_EQ(r.exitCode, 0);
  // Read through the checked link: a.eml's header line.
  EXPECT_TRUE(e2e::holds(r.logAppended,
                         getFileLine("x.eml") + readingLines("anna.berg", "bo.lind", kJan13)))
      << r.logAppended;
  // The link at the name is not the one that was read, so nothing is moved,
  // the copies of a.eml are taken back, and the new link stays.
  EXPECT_TRUE(e2e::holds(r.logAppended, errorBlock("stat x.eml: " + e2e::kReplacedWhileFiled)));
  EXPECT_EQ(dir.tree().at("x.eml"), "-> ../store/b.eml");
  EXPECT_EQ(dir.tree().count(ExpectedRun().backedUp("x.eml")), 0u);
}

}  // namespace
