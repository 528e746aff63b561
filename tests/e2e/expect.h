// What end-to-end runs are expected to leave: the texts of the log, standard
// error and the tree, built step by step in the order the run takes them.
//
// The texts come one function per kind of log entry, for tests that spell a
// log out; ExpectedRun is the model that most tests use instead: it knows
// which folders stand, which copy numbers are taken and what the totals
// are, so a test names only each message's road.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// --- dates and messages ------------------------------------------------------

extern const std::string kNumericLayout;  // "2 Jan 2006 15:04:05 -0700"
extern const std::string kZoneLayout;     // "2 Jan 2006 15:04:05 MST"
extern const std::string kZeroStamp;      // "0001-01-01-000000"
extern const std::string kNotFound;       // "NotFound"
// The last line of a dry run on standard error.
extern const std::string kDryRunLine;
// Why a move made by a plain rename is told in the log.
extern const std::string kPlainRename;
// Why a message is not filed when it was saved over, or written to, between
// its open and its move: the text of the look at its name.
extern const std::string kReplacedWhileFiled;
extern const std::string kWrittenWhileFiled;

// A Date header value with a numeric offset, the part of it that is
// converted, and the stamp it gives.
struct Date {
  std::string header;
  std::string part;
  std::string stamp;
};
extern const Date kJan13;  // Tue, 13 Jan 2015 10:13:05 +0100 (CET)
extern const Date kFeb2;   // Mon, 2 Feb 2015 08:00:00 -0500

// A message with From, To and Date lines ended by CR LF, and `body`.
std::string mail(const std::string& from, const std::string& to, const Date& date = kJan13,
                 const std::string& body = "Hello\r\n");

// --- the texts of the log, each with its own line ends ----------------------

std::string errorBlock(const std::string& text);
std::string getFileLine(const std::string& name);
std::string headerLine(const std::string& from, const std::string& to, const std::string& date);
// The header line of a message that has none of the three lines.
std::string notFoundLine();
// The conversion line; `failure`, when given, is the error block's text
// that stands before " To: ".
std::string conversionLine(const std::string& value, const std::string& layout,
                           const std::string& stamp, const std::string& failure = "");
// The header line and the conversion line of a numeric-offset Date.
std::string readingLines(const std::string& from, const std::string& to, const Date& date);
std::string rootMadeLine(const std::string& root);
std::string folderMadeLine(const std::string& address);
std::string copiedLine(const std::string& name, const std::string& path);
std::string backupMadeLine(const std::string& backup);
std::string movedLine(const std::string& name);
// The line of a copy that was taken back because its message was not filed.
std::string takenBackLine(const std::string& path);
// "Get File: " and the line of a message found at its backup path.
std::string abortedLines(const std::string& name);
// The start banner, `body`, the totals and the end banner, banner times
// masked as maskBanners() masks them.
std::string framedLog(const std::string& body, int folders, int moved);
// Standard error of a run: one "Email: " line per folder made, then the
// summary.
std::string consoleText(const std::vector<std::string>& addresses, int moved);

// The folder of `dir` as the program names it on standard error: its
// absolute path, under Wine as Windows writes it ("Z:\\tmp\\...").
std::string shownPath(const Scratch& dir);
std::string shownPath(const std::string& path);
// The line after the summary of a run that found no message in the folder
// shown as `where` and passed over `otherCase` names ending in .EML or
// another case; with `where` empty, the line of a run that found messages.
std::string passedOverLine(const std::string& where, int otherCase);

// The names of today's sorting root and backup folder in zone `tz`.
std::string rootName(const std::optional<std::string>& tz = "UTC");
std::string backupName(const std::optional<std::string>& tz = "UTC");

// Comparisons that show where long texts and large trees part, instead of
// printing them whole.
::testing::AssertionResult sameText(const std::string& actual, const std::string& expected);
::testing::AssertionResult sameTree(const Tree& actual, const Tree& expected);

// --- the model -------------------------------------------------------------

class ExpectedRun {
 public:
  // A run in zone `tz` today, in a folder where nothing stands yet.
  explicit ExpectedRun(const std::optional<std::string>& tz = "UTC");

  const std::string& root() const { return root_; }
  const std::string& backup() const { return backup_; }
  // The path of `file` in the address folder `folder` of the sorting root,
  // and of `name` in the backup folder, as the log names them.
  std::string in(const std::string& folder, const std::string& file) const;
  std::string backedUp(const std::string& name) const;

  // What stands in `dir` before the run (the log aside): call it once the
  // folder is prepared. A message's bytes are taken from here.
  ExpectedRun& startFrom(const Scratch& dir);
  // A later run of the day in `dir`: what stands there now, a new log
  // text, standard error and totals.
  ExpectedRun& nextRun(const Scratch& dir);
  // Every folder the run makes from now on fails to be made, the system
  // saying `reason`: the failure's block stands before the folder's line,
  // the folder is neither announced nor counted, and it stays absent. With
  // `inFolder`, only the folders made directly in that one ("" for the
  // working folder). A folder whose parent is missing fails as well.
  ExpectedRun& foldersCannotBeMade(const std::string& reason = "Permission denied");
  ExpectedRun& foldersCannotBeMade(const std::string& inFolder, const std::string& reason);

  // From now on moves are made where the file system offers no rename that
  // never replaces: folders (and, with `filesToo`, files, where links are
  // refused as well) by a plain rename, whose block stands before
  // "File Moved: " while the entry moves all the same.
  ExpectedRun& plainRenames(bool filesToo);

  // A readable message's whole road: "Get File: ", `reading` (the header
  // line and any conversion texts), its copy named `stamp`-R under `to`
  // and its copy named `stamp`-S under `from`, then its move.
  ExpectedRun& message(const std::string& name, const std::string& reading,
                       const std::string& stamp, const std::string& to, const std::string& from);
  // The same for a message read from these From and To values (found as
  // they are, and the folders they give) and a numeric-offset Date.
  ExpectedRun& message(const std::string& name, const std::string& from, const std::string& to,
                       const Date& date = kJan13);
  // A folder named like a message: it opens but cannot be read, so the
  // block of `failure` stands before its header line, all "NotFound", and
  // before the line of each of its two copies under "NotFound", which are
  // not made; it is moved all the same.
  ExpectedRun& unreadable(const std::string& name, const std::string& failure);
  // A message that cannot be opened: the block of `failure` stands before
  // its header line, all "NotFound", and before each of the two lines of
  // the copies it would have had under "NotFound"; no folder and no copy is
  // made, and it stays where it is, told as kept back.
  ExpectedRun& unopened(const std::string& name, const std::string& failure);
  // A message that another program holds: its open fails with `failure`,
  // no folder is made for it, and it stays for the next run.
  ExpectedRun& inUse(const std::string& name, const std::string& failure);
  // A message whose backup path is taken: it is left where it is, and
  // counted among those already in the backup folder.
  ExpectedRun& aborted(const std::string& name);
  // A message whose backup path could not be looked at, the system saying
  // `reason`: the failed look stands before "Aborted Because Exists!", the
  // message is left where it is, and standard error says once why, unless
  // the run tells of a link at the backup folder instead (`toldAsLink`).
  ExpectedRun& unlooked(const std::string& name, const std::string& reason,
                        bool toldAsLink = false);

  // A copy of message `name` failed as the test logs it itself (`failure`
  // is the error's text): the message will be kept back at its move.
  ExpectedRun& roadFailed(const std::string& name, const std::string& failure);
  // The steps of a road, for roads of their own. `log` adds text as it is.
  ExpectedRun& log(const std::string& text);
  // The copy of message `name` for `address`, named `base` plus the lowest
  // free number: the sorting root and the address folder are made where
  // they are missing. With a `failure`, its block stands before
  // "File Copied: ", no copy is made and the message will not be filed;
  // without one, the copy holds the message's bytes.
  ExpectedRun& copy(const std::string& name, const std::string& address, const std::string& base,
                    const std::string& failure = "");
  // A copy that fails because the file system refuses its name: its
  // folder's look failed, so the folder is neither made nor announced (the
  // sorting root is made where it is missing); the block of `failure` stands
  // before "File Copied: ", and the message is filed with its other copy and
  // told as such at the end.
  // With `folderRefused` false the folder is made as for any copy, and
  // the copy's naming is what the file system refuses.
  ExpectedRun& refusedCopy(const std::string& name, const std::string& address,
                           const std::string& base, const std::string& failure,
                           bool folderRefused = true);
  // The move of `name` (a folder with its content) into the backup folder,
  // made where it is missing. When a copy of its road failed, the message is
  // kept back instead: nothing is moved or logged for the move, its copies
  // are taken back and it stays, told with the road's first failure. With a
  // `failure`, its block stands before "File Moved: ", its copies are taken
  // back and the message stays where it is.
  ExpectedRun& move(const std::string& name, const std::string& failure = "");
  // The move of `name` made by its link, after which a newer file took its
  // old name (`failure` says so before "File Moved: "): the message and its
  // copies are filed, and what stays at its name is told as changed.
  ExpectedRun& movedWhileSavedOver(const std::string& name, const std::string& failure);
  // The message `name` found changed right before its move (`what` is the
  // look's text, such as kReplacedWhileFiled): the backup folder is made
  // where it is missing, the look's block is logged, its copies are taken
  // back, and it stays, told as changed.
  ExpectedRun& changed(const std::string& name, const std::string& what);
  // The log cannot be written in this run: the end lines give their reason
  // without pointing to the log.
  ExpectedRun& logUnwritten();
  // The move of `name` passed over because the look at its backup path
  // failed with `failure`: its block stands where "File Moved: " would, and
  // the message stays where it is.
  ExpectedRun& moveUnlooked(const std::string& name, const std::string& failure);

  // The log text the run appends, banners masked; standard error; the tree
  // without the log.
  std::string logText() const;
  // With `where`, the folder as shown (shownPath) when the run finds no
  // message there.
  std::string console(const std::string& where = "") const;
  const Tree& files() const { return tree_; }
  Tree& files() { return tree_; }

  // Exit status 0, the log only appended to and equal to logText(), standard
  // error equal to console(), and the folder's tree equal to files().
  void check(const Scratch& dir, const RunResult& r) const;

 private:
  // The lines of a message that cannot be opened: its open's failure, the
  // header line of "NotFound" and the two copies' lines, no folder made.
  void logUnopened(const std::string& name, const std::string& failure);
  bool stands(const std::string& path) const;
  // Makes the folder, or logs why it cannot be made; true when made.
  bool makeFolder(const std::string& path);
  // Makes the sorting root and, with `makesFolder`, the address folder
  // where they are missing; gives the copy's path with the lowest free
  // number.
  std::string placeCopy(const std::string& address, const std::string& base, bool makesFolder);
  // Starts the road of message `name` unless it is the one in hand.
  void roadOf(const std::string& name);
  // Notes the first failure of the road in hand.
  void failedOnRoad(const std::string& failure);
  // Takes back the copies that the road in hand made.
  void takeBack();
  // One end line: `count` messages, `what` became of them, the reason.
  std::string endLine(int count, const std::string& what, const std::string& reason) const;

  std::optional<std::string> tz_;
  std::string root_, backup_;
  std::string body_, console_;
  Tree tree_;
  int folders_ = 0, moved_ = 0;
  int stayed_ = 0;                                   // messages kept back because a step failed
  int changed_ = 0;                                  // messages changed while they were filed
  int refusedNames_ = 0;                             // messages filed without a refused copy
  std::string stayedWhy_, changedWhy_, refusedWhy_;  // the first reason of each
  bool logWritten_ = true;
  // The road of the message in hand: its name, the copies it made, its first
  // failure, and whether a copy failed or was refused its name.
  std::string roadName_;
  std::vector<std::string> roadCopies_;
  std::string roadFailure_, roadRefusedWhy_;
  bool roadFailed_ = false, roadRefused_ = false;
  std::optional<bool> plainRenames_;  // plain renames: for folders, or (true) all
  int filed_ = 0;                     // messages found in the backup folder
  int otherCase_ = 0;                 // names ending in .EML or another case
  int inUse_ = 0;                     // messages another program held
  std::string inUseWhy_;              // the first one's path and reason
  bool lookTold_ = false;
  // Folders in which no folder can be made; nullopt for none, an empty set
  // for every folder.
  std::optional<std::set<std::string>> refusing_;
  std::string refusal_;  // the system's message for a folder not made
};

}  // namespace e2e
