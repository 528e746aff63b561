// The in-memory files, console and clock of the tests, one object for the
// three so that one call log keeps the order of all their calls: a tree of
// folders and files, a clock that reads what the test set, captured standard error and output,
// failures on any chosen call, and a log of every call made (but the questions that no failure can
// meet: the local zone, nameKey and ownLinkTarget).
//
// How to use it:
//   sys::FakeSystem fs;
//   fs.addFile("a.eml", "From: anna\r\n...");      // parents are made too
//   fs.addFolder("~MovedEmails 2015-01-20");
//   fs.addLink("AllMails 2015-01-20", "/elsewhere", /*ownedByUser=*/false);
//   fs.setClock(sys::fakeTime(2015, 1, 20, 9, 30, 0));
//   fs.setZone({{"CET", 3600}, {"CEST", 7200}}, summerRule);  // UTC otherwise
//   fs.fail(sys::FakeSystem::Op::makeDir, "AllMails 2015-01-20");
//   fs.fail(sys::FakeSystem::Op::copyStream, "a.eml").afterBytes(10);
//   fs.race(sys::FakeSystem::Op::createNew, "x/y.eml", [&] { fs.addFile("x/y.eml", "theirs"); });
//   fs.addForeignEntry("b.eml");   // another's, in a sticky folder: mayMove says no
//   fs.holdLockElsewhere(false);   // another postvane files the folder now
//   postvane::Run run(fs);   ... run the step ...
//   fs.fileBytes("Postvane.log"), fs.stderrText(), fs.files(), fs.folders(),
//   fs.callTexts(), fs.named("a.eml"), fs.openCount()
//
// It keeps the promises of files.h as the POSIX system keeps them, and
// models only what the steps can tell: a path under a file is `unknown` to
// query and fails with "not a folder" elsewhere; a folder opens for reading
// and fails at the first read; "." and empty parts of a path stay in the
// same folder, ".." goes up; listFolder gives the names in the order in
// which they came into their folder, not sorted; a link's target is read
// beside the link. The owners it models are a link's (addLink) and those
// of entries that the user may not move (addForeignEntry).
// Its message texts are its own (the k... constants below), the same on
// every platform. fake_system_test.cc makes the same calls on this system
// and the real one and compares what they answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace sys {

// A local time as localNow() gives it.
std::tm fakeTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// One object plays the three fakes (files, console, clock) so that a test
// sees every call in one log, in the order the run made them.
class FakeSystem : public Files, public Console, public Clock {
 public:
  enum class Op {
    query,
    makeDir,
    openRead,
    readAt,
    createNew,
    copyStream,
    renameNoReplace,
    listFolder,
    appendOnce,
    writeStderr,
    writeStdout,
    localNow,
    isLink,
    mayMove,     // the path is the message's name
    lockFolder,  // the path is "shared" or "exclusive"
    nameCopy,    // a copy's naming (CopyFile::nameAs), by the name it is to get
    closeCopy,   // a copy's close, by its name
    takeBack,    // a copy's taking back, by its name
    unchanged,   // a message's look before its move, by its name
    finishMove,  // the look at a backup path to finish a move cut short, by the backup path
  };

  // The fake's own system messages.
  static constexpr std::string_view kNoEntry = "no such entry";
  static constexpr std::string_view kTaken = "entry exists";
  static constexpr std::string_view kNotAFolder = "not a folder";
  static constexpr std::string_view kIsAFolder = "is a folder";
  static constexpr std::string_view kIntoItself = "a folder cannot move into itself";
  static constexpr std::string_view kOutside = "outside the working folder";
  static constexpr std::string_view kInjected = "injected failure";
  static constexpr std::string_view kLinkOnTheWay = "a symbolic link on the way";
  static constexpr std::string_view kNotYours = "permission denied";
  static constexpr std::string_view kTooManyLinks = "too many levels of symbolic links";
  static constexpr std::string_view kOtherAtName = "another file stands at its name now";

  // One injected failure, set up by fail(). Every matching call fails unless
  // onCall() names one of them.
  class Fault {
   public:
    // Only the n-th matching call (1 is the first) fails.
    Fault& onCall(int n);
    Fault& kind(Failure k);
    Fault& message(std::string text);
    // readAt and copyStream: this many bytes get through before the
    // failure (read from the message's start, or copied into the copy).
    // appendOnce: the open succeeds, and this many bytes of the text reach
    // the file before its write fails.
    Fault& afterBytes(std::size_t n);
    // listFolder: the enumeration fails ("read <path>: ...") after this
    // many names, if the folder holds more; without it the open fails
    // ("open <path>: ...").
    Fault& afterNames(std::size_t n);
    // copyStream: the write into the copy fails rather than the read of the
    // message, whatever path the fault names.
    Fault& onWrite();

   private:
    friend class FakeSystem;
    Op op_;
    std::string path_;
    int nth_ = 0;
    int seen_ = 0;
    SystemFailure failure_{Failure::other, 0, std::string(kInjected)};
    std::optional<std::size_t> afterBytes_;
    bool onWrite_ = false;
  };

  FakeSystem();
  ~FakeSystem() override;
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // --- the tree (none of these is logged as a call) ----------------------
  void addFolder(const std::string& path);
  void addFile(const std::string& path, std::string bytes);
  // A symbolic link at `path` that leads to `target`, read beside the link.
  void addLink(const std::string& path, std::string target, bool ownedByUser = true);
  // The file at `existing` under a second name too, as a hard link makes.
  void addHardLink(const std::string& path, const std::string& existing);
  void remove(const std::string& path);  // a file, a link or a whole folder
  // The working folder has the sticky bit, and the entry at `path` is
  // another user's whom the running user may not move out of it (mayMove).
  void addForeignEntry(const std::string& path);
  // Another process holds the working folder locked, shared or exclusively.
  void holdLockElsewhere(bool shared) { lockElsewhere_ = shared; }
  // The run's own lock: nothing when it holds none, else whether shared.
  std::optional<bool> runLock() const { return runLock_; }
  bool isFile(const std::string& path) const;
  std::string fileBytes(const std::string& path) const;  // "" when no file
  // What reading the message at `path` to its end would give now, without
  // making a call; nothing when it would fail.
  std::optional<std::string> readsAs(const std::string& path) const;
  // Every file by path, with its bytes; every folder by path; every link
  // by path, with its target. All sorted.
  std::map<std::string, std::string> files() const;
  std::vector<std::string> folders() const;
  std::map<std::string, std::string> links() const;
  // All three in one walk of the tree.
  struct Entries {
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::map<std::string, std::string> links;
  };
  Entries entries() const;

  // --- console and clock --------------------------------------------------
  const std::string& stderrText() const { return stderr_; }
  const std::string& stdoutText() const { return stdout_; }
  void setStderrTerminal(bool terminal) { stderrTerminal_ = terminal; }
  void setStdoutTerminal(bool terminal) { stdoutTerminal_ = terminal; }
  // Every reading gives `t`...
  void setClock(const std::tm& t);
  // ...except that these come first, one per reading, in this order.
  void setReadings(std::vector<std::tm> readings);
  // The local zone: its entries, and which of them is in force at an
  // instant (seconds since 1970 UTC); the first one always without
  // `entryAt`. A new system's zone is UTC, with the one entry "UTC".
  using EntryAt = std::function<std::size_t(std::int64_t unixSeconds)>;
  void setZone(std::vector<ZoneEntry> entries, EntryAt entryAt = {});
  // The monotonic clock's first reading gives `first`, each later one
  // `step` milliseconds more (0 and 0 unless set). Its readings are counted,
  // not logged as calls.
  void setMonotonicClock(std::int64_t first, std::int64_t step);
  int monotonicReadings() const { return monotonicReadings_; }
  // From now on stopRequested() is true, as after an interrupt signal.
  void requestStop() { stopRequested_ = true; }

  // --- failures -----------------------------------------------------------
  // Fails calls of `op` that name `path` (any path when empty; for a
  // rename the source or the target, for copyStream the message's path
  // fails the read and the copy's path the write).
  Fault& fail(Op op, const std::string& path = "");
  // Runs `before` just before each matching call goes on as usual, as if
  // another process had acted between two steps of the run.
  void race(Op op, const std::string& path, std::function<void()> before);
  // The next copy created carries `line` as its notice, as a native system
  // gives one once a run (a volume that keeps no download marks).
  void giveCopyNotice(std::string line) { copyNotice_ = std::move(line); }

  // --- the call log -------------------------------------------------------
  struct Call {
    Op op;
    std::string path;  // the first path; the bytes of a console write
    std::string to;    // the target of a rename, the copy of a copyStream
  };
  const std::vector<Call>& calls() const { return calls_; }
  // Each call as "<op> <path>[ <to>]", e.g. "makeDir AllMails 2015-01-20".
  std::vector<std::string> callTexts() const;
  // The paths named by calls of `op`, in order.
  std::vector<std::string> pathsOf(Op op) const;
  // Whether any call named `path`.
  bool named(const std::string& path) const;
  void clearCalls() { calls_.clear(); }
  // Files opened and not yet closed.
  int openCount() const { return openCount_; }

  static std::string_view opName(Op op);

  // The three subjects as one run's system.
  System system() { return {*this, *this, *this}; }
  operator System() { return system(); }

  // --- Files --------------------------------------------------------------
  Presence query(const std::string& path, SystemFailure* why = nullptr) override;
  bool isLink(const std::string& path) override;
  std::optional<std::string> ownLinkTarget(const std::string& path) override;
  // Names are told apart byte for byte, as on POSIX systems.
  std::string nameKey(std::string_view) override { return {}; }
  Error makeDir(const std::string& path) override;
  std::optional<std::string> foreignOwner(const std::string&) override { return std::nullopt; }
  void releaseFolders() override {}
  bool mayMove(const std::string& name) override;
  // A fault makes the lock `unavailable` with its failure.
  FolderLock lockFolder(bool shared, SystemFailure* why) override;
  void unlockFolder() override { runLock_.reset(); }
  bool oneFile(const std::string& a, const std::string& b) override;
  std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) override;
  std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                      Error& error) override;
  Error renameNoReplace(const std::string& from, const std::string& to) override;
  Error finishMove(const std::string& from, const std::string& to, bool& finished) override;
  Error listFolder(const std::string& path, NameList& names) override;
  Error appendOnce(const std::string& path, std::string_view bytes) override;
  // --- Console ------------------------------------------------------------
  void writeStderr(std::string_view bytes) override;
  void writeStdout(std::string_view bytes) override;
  bool stderrIsTerminal() override { return stderrTerminal_; }
  bool stdoutIsTerminal() override { return stdoutTerminal_; }
  // --- Clock --------------------------------------------------------------
  std::tm localNow() override;
  const std::vector<ZoneEntry>& localZoneEntries() override { return zone_; }
  LocalTime localTimeAt(std::int64_t unixSeconds) override;
  std::int64_t monotonicMilliseconds() override;
  bool stopRequested() override { return stopRequested_; }

  struct Node;
  struct Found;

 private:
  class FakeMessage;
  class FakeCopy;
  struct Race {
    Op op;
    std::string path;
    std::function<void()> before;
  };

  Fault* faultFor(Op op, const std::string& path, const std::string& to = "");
  Found find(const std::string& path) const;
  Error openRefusal(Op op, const std::string& path);
  Found followOwnLinks(const std::string& path) const;
  Error readAt(const Node& node, const std::string& path, std::uint64_t offset, char* into,
               std::size_t size, std::size_t& got);
  Error copyStream(const Node& from, const std::string& inPath, Node& into,
                   const std::string& outPath);

  std::shared_ptr<Node> root_;
  std::vector<std::unique_ptr<Fault>> faults_;
  std::vector<Race> races_;
  std::vector<Call> calls_;
  std::string stderr_, stdout_;
  std::string copyNotice_;
  bool stderrTerminal_ = false, stdoutTerminal_ = false;
  std::tm clock_;
  std::vector<std::tm> readings_;
  std::size_t nextReading_ = 0;
  std::vector<ZoneEntry> zone_{{"UTC", 0}};
  EntryAt entryAt_;
  std::int64_t monotonicNow_ = 0, monotonicStep_ = 0;
  int monotonicReadings_ = 0;
  bool stopRequested_ = false;
  std::set<std::string> foreign_;
  std::optional<bool> lockElsewhere_, runLock_;
  int openCount_ = 0;
};

}  // namespace sys
