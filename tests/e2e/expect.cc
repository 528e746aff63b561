/*
 * Builds the texts and the folder tree that a run should produce and compares them with what it
 * did. Small functions make single log lines, and ExpectedRun strings them together while keeping
 * a model of the tree, so that copy numbers and missing folders follow from what the model holds.
 * A test loads the model with startFrom, describes the messages in the order the run takes them,
 * and ends with check; nextRun prepares the same object for a further run. Calls about one message
 * share the "road" fields, which roadOf resets when another name comes and which the call that
 * settles the message closes by clearing roadName_.
 */
#include "tests/e2e/expect.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace e2e {

// The layouts are written in the manner of Go's reference time. Here they are only quoted in the
// log's conversion line; no date is parsed with them.
const std::string kNumericLayout = "2 Jan 2006 15:04:05 -0700";
const std::string kZoneLayout = "2 Jan 2006 15:04:05 MST";
const std::string kZeroStamp = "0001-01-01-000000";
const std::string kNotFound = "NotFound";
const std::string kDryRunLine = "postvane: this was a dry run; nothing was changed\n";
const std::string kPlainRename =
    "moved without the guarantee that nothing is replaced: the file system offers neither a "
    "rename that never replaces nor links";

const std::string kReplacedWhileFiled = "another file took its name while it was filed";
const std::string kWrittenWhileFiled = "it was written to while it was filed";

// The second text is the piece of the header that the conversion line quotes, without weekday and
// zone comment. The stamp keeps the clock time as written and does not shift it to another zone:
// 10:13:05 +0100 gives 101305.
const Date kJan13{"Tue, 13 Jan 2015 10:13:05 +0100 (CET)", "13 Jan 2015 10:13:05 +0100",
                  "2015-01-13-101305"};
const Date kFeb2{"Mon, 2 Feb 2015 08:00:00 -0500", "2 Feb 2015 08:00:00 -0500",
                 "2015-02-02-080000"};

std::string mail(const std::string& from, const std::string& to, const Date& date,
                 const std::string& body) {
  return "From: " + from + "\r\nTo: " + to + "\r\nDate: " + date.header + "\r\n\r\n" + body;
}

// The block opens with its own line break because it may land in the middle of a line, as in
// conversionLine, where it stands between the layout and " To: ".
std::string errorBlock(const std::string& text) {
  return "\r\n---\r\n" + text + "\r\n---\r\n";
}

std::string getFileLine(const std::string& name) {
  return "Get File: " + name + "\r\n";
}

std::string headerLine(const std::string& from, const std::string& to, const std::string& date) {
  return "From: " + from + " To: " + to + " Date: " + date + "\r\n";
}

std::string notFoundLine() {
  return headerLine(kNotFound, kNotFound, kNotFound);
}

// The result is compared byte for byte with the log, so the wording and its spelling must stay as
// the program writes them. An empty failure leaves the whole conversion on one line.
std::string conversionLine(const std::string& value, const std::string& layout,
                           const std::string& stamp, const std::string& failure) {
  return "Date Convert From: " + value + " By Fromat: " + layout +
         (failure.empty() ? "" : errorBlock(failure)) + " To: " + stamp + "\r\n";
}

std::string readingLines(const std::string& from, const std::string& to, const Date& date) {
  return headerLine(from, to, date.header) + conversionLine(date.part, kNumericLayout, date.stamp);
}

std::string rootMadeLine(const std::string& root) {
  return "Make Root Folder: " + root + "\r\n";
}

std::string folderMadeLine(const std::string& address) {
  return "Make Folder: " + address + "\r\n";
}

std::string copiedLine(const std::string& name, const std::string& path) {
  return "File Copied: " + name + " To: " + path + "\r\n";
}

std::string backupMadeLine(const std::string& backup) {
  return "Make Backup Folder: " + backup + "\r\n";
}

std::string movedLine(const std::string& name) {
  return "File Moved: " + name + "\r\n";
}

std::string takenBackLine(const std::string& path) {
  return "Copy Taken Back: " + path + "\r\n";
}

std::string abortedLines(const std::string& name) {
  return getFileLine(name) + "Aborted Because Exists!\r\n";
}

// "<time>" stands where maskBanners puts it in the real log, so that two runs made at different
// times can be compared. The counts are written even when they are 0.
std::string framedLog(const std::string& body, int folders, int moved) {
  return "\r\n===\r\nExecuting at <time>\r\n" + body +
         "\r\nAll Folder Created: " + std::to_string(folders) +
         "\r\nAll Emails Moved: " + std::to_string(moved) +
         "\r\n\r\nFinished at <time>\r\n\r\n\r\n";
}

std::string shownPath(const Scratch& dir) {
  return shownPath(dir.path());
}

std::string shownPath(const std::string& given) {
  // With a null buffer realpath allocates the result, which is freed below. When the path cannot
  // be resolved it returns null: the path is then used as given, and free accepts the null.
  char* resolved = ::realpath(given.c_str(), nullptr);
  std::string path = resolved != nullptr ? resolved : given;
  std::free(resolved);
  if (posixBinary()) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;  // Wine's drive Z: is the root
}

namespace {

// "x.EML", "x.Eml": names the run passes over and counts.
bool endsInAnotherCase(const std::string& name) {
  // The exact ending ".eml" is ruled out first, since such names are messages; what is left
  // matches only in another case. "x.eml" gives false, "x.EML" true, and a name shorter than four
  // characters false.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".eml") == 0) return false;
  std::string ending = name.substr(name.size() - 4);
  // tolower is undefined for negative values other than EOF, so a byte above 127 must go through
  // unsigned char first.
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".eml";
}

}  // namespace

// Either part may be missing: an empty `where` leaves out the first, a count of 0 the second, and
// with neither there is no line at all. With "/t" and 2 the line reads "postvane: no .eml message
// in /t; 2 name(s) ending in .EML or another case passed over".
std::string passedOverLine(const std::string& where, int otherCase) {
  std::string text = where.empty() ? "" : "no .eml message in " + where;
  if (otherCase > 0) {
    text += (text.empty() ? "" : "; ") + std::to_string(otherCase) +
            " name(s) ending in .EML or another case passed over";
  }
  return text.empty() ? "" : "postvane: " + text + "\n";
}

// Console lines end in a bare "\n", unlike the log's "\r\n"; the comparison is by bytes, so the
// two must not be mixed.
std::string consoleText(const std::vector<std::string>& addresses, int moved) {
  std::string out;
  for (const std::string& a : addresses) out += "Email: " + a + "\n";
  return out + "\nFinished: " + std::to_string(moved) + " Email Moved!\n";
}

std::string rootName(const std::optional<std::string>& tz) {
  return "AllMails " + today(tz);
}

std::string backupName(const std::optional<std::string>& tz) {
  return "~MovedEmails " + today(tz);
}

namespace {

// Texts this short are shown whole when they differ.
constexpr std::size_t kShownWhole = 3000;

std::string excerpt(const std::string& text, std::size_t from) {
  return ::testing::PrintToString(text.substr(from, 200));
}

// The path as the file system resolves it: empty and "." names dropped, as
// in the copy path of an address that the clean-up left empty or ".".
std::string resolved(const std::string& path) {
  // Model keys have this form, so two spellings of a path meet in one entry: "root/./a.eml" and
  // "root//a.eml" both give "root/a.eml". ".." is kept as a name, and "." alone gives the empty
  // path.
  std::string out;
  std::istringstream names(path);
  for (std::string name; std::getline(names, name, '/');) {
    if (name.empty() || name == ".") continue;
    out += (out.empty() ? "" : "/") + name;
  }
  return out;
}

// The first copy has no number: n = 0 gives "base.eml", n = 1 gives "base-1.eml".
std::string numbered(const std::string& base, int n) {
  return base + (n == 0 ? "" : "-" + std::to_string(n)) + ".eml";
}

}  // namespace

::testing::AssertionResult sameText(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  if (actual.size() < kShownWhole && expected.size() < kShownWhole) {
    return ::testing::AssertionFailure() << "\n  actual:   " << ::testing::PrintToString(actual)
                                         << "\n  expected: " << ::testing::PrintToString(expected);
  }
  // Ends at the first differing byte, or at the length of the shorter text when that one is the
  // beginning of the other.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::size_t line = actual.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  return ::testing::AssertionFailure()
         << "the texts part at byte " << at << "\n  actual:   " << excerpt(actual, line)
         << "\n  expected: " << excerpt(expected, line);
}

::testing::AssertionResult sameTree(const Tree& actual, const Tree& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  // One count serves both loops, so at most 20 differences are listed, the unexpected and altered
  // entries before the missing ones.
  int shown = 0;
  for (const auto& [path, bytes] : actual) {
    auto it = expected.find(path);
    if (it == expected.end()) {
      failure << "\n  unexpected: " << ::testing::PrintToString(path);
    } else if (it->second != bytes) {
      failure << "\n  other bytes: " << ::testing::PrintToString(path) << ": " << excerpt(bytes, 0)
              << ", expected " << excerpt(it->second, 0);
    } else {
      // An entry that agrees must not reach the count below, or the first 20 equal entries would
      // end the comparison.
      continue;
    }
    if (++shown == 20) return failure;
  }
  for (const auto& [path, bytes] : expected) {
    if (actual.count(path) != 0) continue;
    failure << "\n  missing: " << ::testing::PrintToString(path);
    if (++shown == 20) break;
  }
  return failure;
}

// The dated names are worked out once, here, and nextRun keeps them.
ExpectedRun::ExpectedRun(const std::optional<std::string>& tz)
    : tz_(tz), root_(rootName(tz)), backup_(backupName(tz)) {}

std::string ExpectedRun::in(const std::string& folder, const std::string& file) const {
  return root_ + "/" + folder + "/" + file;
}

std::string ExpectedRun::backedUp(const std::string& name) const {
  return backup_ + "/" + name;
}

// The model is read with files(), the same call that check compares it with at the end. Only names
// without a slash are counted for the passed-over line, so an "x.EML" inside a subfolder does not
// count.
ExpectedRun& ExpectedRun::startFrom(const Scratch& dir) {
  tree_ = dir.files();
  otherCase_ = 0;
  for (const auto& [path, bytes] : tree_) {
    if (path.find('/') == std::string::npos && endsInAnotherCase(path)) ++otherCase_;
  }
  return *this;
}

// Texts, counts and reasons start anew and the tree is read from the disk again. Settings are
// kept: refused folders, plain renames and logUnwritten go on applying to the next run.
ExpectedRun& ExpectedRun::nextRun(const Scratch& dir) {
  body_.clear();
  console_.clear();
  folders_ = 0;
  moved_ = 0;
  stayed_ = changed_ = refusedNames_ = 0;
  stayedWhy_.clear();
  changedWhy_.clear();
  refusedWhy_.clear();
  roadName_.clear();
  filed_ = 0;
  inUse_ = 0;
  inUseWhy_.clear();
  lookTold_ = false;
  return startFrom(dir);
}

// An empty set means that making a folder fails everywhere; a set with names limits the refusal to
// those parents.
ExpectedRun& ExpectedRun::foldersCannotBeMade(const std::string& reason) {
  refusing_.emplace();
  refusal_ = reason;
  return *this;
}

ExpectedRun& ExpectedRun::foldersCannotBeMade(const std::string& inFolder,
                                              const std::string& reason) {
  // A refusal that already holds everywhere is not narrowed by naming a folder. Otherwise the
  // parent is added to the set. The reason is one for all, and the latest call sets it.
  if (!refusing_ || !refusing_->empty()) {
    if (!refusing_) refusing_.emplace();
    refusing_->insert(resolved(inFolder));
  }
  refusal_ = reason;
  return *this;
}

// The recipient's copy comes before the sender's, and the order shows in the log and in the order
// of new folders. The suffixes -R and -S keep the two apart when both addresses are the same.
ExpectedRun& ExpectedRun::message(const std::string& name, const std::string& reading,
                                  const std::string& stamp, const std::string& to,
                                  const std::string& from) {
  log(getFileLine(name) + reading);
  copy(name, to, stamp + "-R");
  copy(name, from, stamp + "-S");
  return move(name);
}

ExpectedRun& ExpectedRun::message(const std::string& name, const std::string& from,
                                  const std::string& to, const Date& date) {
  return message(name, readingLines(from, to, date), date.stamp, to, from);
}

ExpectedRun& ExpectedRun::unreadable(const std::string& name, const std::string& failure) {
  log(getFileLine(name) + errorBlock(failure) + notFoundLine());
  copy(name, kNotFound, kNotFound + "-R", failure);
  copy(name, kNotFound, kNotFound + "-S", failure);
  // A folder has nothing to copy: that is no hole, and it is moved.
  roadFailed_ = false;
  // copy has marked the road as failed; without this reset move would take the message as staying
  // in the folder and write no "File Moved" line.
  roadFailure_.clear();
  return move(name);
}

// Names the paths the copies would have had, but makes no folders and adds nothing to the model. A
// second unopened message is therefore logged with the same numbers as the first.
void ExpectedRun::logUnopened(const std::string& name, const std::string& failure) {
  log(getFileLine(name) + errorBlock(failure) + notFoundLine());
  for (const std::string side : {"-R", "-S"}) {
    std::string folder = root_ + "/" + kNotFound;
    int n = 0;
    while (stands(folder + "/" + numbered(kNotFound + side, n))) ++n;
    body_ += errorBlock(failure) + copiedLine(name, folder + "/" + numbered(kNotFound + side, n));
  }
}

// The message is counted in the "Moved" total although no move is logged. It counts as staying
// only if the model has an entry under its name.
ExpectedRun& ExpectedRun::unopened(const std::string& name, const std::string& failure) {
  roadOf(name);
  logUnopened(name, failure);
  failedOnRoad(failure);
  ++moved_;
  if (stands(name)) {
    ++stayed_;
    if (stayedWhy_.empty()) stayedWhy_ = roadFailure_;
  }
  roadName_.clear();
  return *this;
}

ExpectedRun& ExpectedRun::inUse(const std::string& name, const std::string& failure) {
  logUnopened(name, failure);
  ++moved_;
  // Drops the operation's word: "open a.eml: busy" gives "a.eml: busy". Without a space, find
  // gives npos, npos + 1 wraps to 0, and the whole text is kept. Only the first message's reason
  // is shown.
  if (inUse_++ == 0) inUseWhy_ = failure.substr(failure.find(' ') + 1);
  return *this;
}

// Such a message counts as already filed, not as moved, and the model's tree does not change.
ExpectedRun& ExpectedRun::aborted(const std::string& name) {
  ++filed_;
  return log(abortedLines(name));
}

ExpectedRun& ExpectedRun::unlooked(const std::string& name, const std::string& reason,
                                   bool toldAsLink) {
  // The console tells the reason once per run however many messages meet it. When toldAsLink is
  // set this line is left out, and later messages do not bring it back.
  if (!toldAsLink && !lookTold_) {
    console_ += "postvane: cannot look into " + backup_ + ": " + reason + "\n";
  }
  lookTold_ = true;
  return log(getFileLine(name) + errorBlock("stat " + backedUp(name) + ": " + reason) +
             "Aborted Because Exists!\r\n");
}

ExpectedRun& ExpectedRun::log(const std::string& text) {
  body_ += text;
  return *this;
}

bool ExpectedRun::stands(const std::string& path) const {
  return tree_.count(resolved(path)) != 0;
}

bool ExpectedRun::makeFolder(const std::string& path) {
  std::string folder = resolved(path);
  std::size_t slash = folder.rfind('/');
  std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash);
  std::string reason;
  // A missing parent is looked at before the refusal. If the root folder is refused with
  // "Permission denied", the address folder below it fails with "No such file or directory",
  // because the root never entered the model. A top-level folder has an empty parent, and this
  // test passes it by.
  if (!parent.empty() && !stands(parent)) {
    reason = "No such file or directory";
  } else if (refusing_ && (refusing_->empty() || refusing_->count(parent) != 0)) {
    reason = refusal_;
  }
  if (!reason.empty()) {
    body_ += errorBlock("mkdir " + path + ": " + reason);
    failedOnRoad("mkdir " + path + ": " + reason);
    return false;
  }
  tree_[folder] = "<dir>";
  return true;
}

// Repeated calls for one name add to the same record. The call that settles a message clears
// roadName_, so that a later message of the same name starts with an empty one.
void ExpectedRun::roadOf(const std::string& name) {
  if (name == roadName_) return;
  roadName_ = name;
  roadCopies_.clear();
  roadFailure_.clear();
  roadFailed_ = roadRefused_ = false;
}

// The first failure on the road is the one the end line reports, so a refused folder is named
// rather than the copy that failed because of it.
void ExpectedRun::failedOnRoad(const std::string& failure) {
  if (!roadFailure_.empty()) return;
  // The end lines give a failure's path and the system's message, without
  // the operation's word.
  std::size_t space = failure.find(' ');
  roadFailure_ = space == std::string::npos ? failure : failure.substr(space + 1);
}

// Only the copies go, in the order they were made; folders made for them stay in the model.
void ExpectedRun::takeBack() {
  for (const std::string& path : roadCopies_) {
    body_ += takenBackLine(path);
    tree_.erase(resolved(path));
  }
  roadCopies_.clear();
}

// The "Make" lines are written even when the folder could not be made, after the error block from
// makeFolder. A root that failed is still missing from the model, so the next copy tries it and
// logs it again. Only a folder really made is counted and named on the console.
std::string ExpectedRun::placeCopy(const std::string& address, const std::string& base,
                                   bool makesFolder) {
  if (!stands(root_)) {
    makeFolder(root_);
    body_ += rootMadeLine(root_);
  }
  std::string folder = root_ + "/" + address;
  if (makesFolder && !stands(folder)) {
    bool made = makeFolder(folder);
    body_ += folderMadeLine(address);
    if (made) {
      console_ += "Email: " + address + "\n";
      ++folders_;
    }
  }
  // Takes the lowest free number, filling gaps: with "base.eml", "base-2.eml" and "base-4.eml"
  // standing, the next copies are -1, -3, -5 and -6.
  int n = 0;
  while (stands(folder + "/" + numbered(base, n))) ++n;
  return folder + "/" + numbered(base, n);
}

// With a failure the path is still logged, but no copy enters the model, and the coming move
// leaves the message where it is. A folder that could not be made does not fail the copy by
// itself: the caller must pass the copy's own failure.
ExpectedRun& ExpectedRun::copy(const std::string& name, const std::string& address,
                               const std::string& base, const std::string& failure) {
  roadOf(name);
  std::string path = placeCopy(address, base, true);
  if (!failure.empty()) body_ += errorBlock(failure);
  body_ += copiedLine(name, path);
  if (!failure.empty()) {
    failedOnRoad(failure);
    roadFailed_ = true;
    return *this;
  }
  auto message = tree_.find(name);
  if (message == tree_.end()) {
    ADD_FAILURE() << name << " is not in the folder the run starts from";
    return *this;
  }
  tree_[resolved(path)] = message->second;
  roadCopies_.push_back(path);
  return *this;
}

ExpectedRun& ExpectedRun::refusedCopy(const std::string& name, const std::string& address,
                                      const std::string& base, const std::string& failure,
                                      bool folderRefused) {
  roadOf(name);
  // placeCopy may record a folder's failure. A refused name does not keep the message from being
  // filed, so the earlier reason is put back; otherwise a later, real failure on this road would
  // be reported with the wrong one.
  std::string before = roadFailure_;
  std::string path = placeCopy(address, base, !folderRefused);
  body_ += errorBlock(failure) + copiedLine(name, path);
  if (!roadRefused_) roadRefusedWhy_ = failure.substr(failure.find(' ') + 1);
  roadFailure_ = before;
  roadRefused_ = true;
  return *this;
}

// Settles the message in one of three ways. After a failed copy nothing is moved and the backup
// folder is not even made. When the move itself fails, the backup folder and the "File Moved" line
// are logged, then the copies are taken back. Otherwise the entry goes to the backup folder. The
// "Moved" total rises in all three.
ExpectedRun& ExpectedRun::move(const std::string& name, const std::string& failure) {
  roadOf(name);
  ++moved_;
  if (roadFailed_) {
    takeBack();
    ++stayed_;
    if (stayedWhy_.empty()) stayedWhy_ = roadFailure_;
    roadName_.clear();
    return *this;
  }
  if (!stands(backup_)) {
    makeFolder(backup_);
    body_ += backupMadeLine(backup_);
  }
  if (!failure.empty()) {
    body_ += errorBlock(failure) + movedLine(name);
    failedOnRoad(failure);
    takeBack();
    ++stayed_;
    if (stayedWhy_.empty()) stayedWhy_ = roadFailure_;
    roadName_.clear();
    return *this;
  }
  // Counts messages, not copies: one with both copies refused adds 1, and one that stays in the
  // folder adds nothing. The reason shown is that of the first such message.
  if (roadRefused_ && ++refusedNames_ == 1) refusedWhy_ = roadRefusedWhy_;
  roadName_.clear();
  bool folder = tree_.count(name) != 0 && tree_.at(name) == "<dir>";
  // plainRenames_ has three states: unset logs no notice, false logs it for folders only, true for
  // files as well.
  if (plainRenames_ && (folder || *plainRenames_)) {
    body_ += errorBlock("rename " + name + " " + backedUp(name) + ": " + kPlainRename);
  }
  body_ += movedLine(name);
  // The entry and what lies below it: the paths from name + "/" up to
  // name + "0" ('/' + 1), one range of the sorted tree, so that a model of
  // thousands of messages moves each in a few steps.
  Tree moved;
  if (auto it = tree_.find(name); it != tree_.end()) {
    moved[backedUp(name)] = it->second;
    tree_.erase(it);
  }
  auto first = tree_.lower_bound(name + "/"), last = tree_.lower_bound(name + "0");
  for (auto it = first; it != last; ++it) moved[backedUp(it->first)] = it->second;
  tree_.erase(first, last);
  // merge does not replace a key that is already there, so an entry standing in the backup folder
  // keeps its bytes.
  tree_.merge(moved);
  return *this;
}

// Unlike changed, this logs the move, carries the entry to the backup folder in the model and
// leaves the copies standing; the message is still counted among the changed ones.
ExpectedRun& ExpectedRun::movedWhileSavedOver(const std::string& name, const std::string& failure) {
  roadOf(name);
  if (!stands(backup_)) {
    makeFolder(backup_);
    body_ += backupMadeLine(backup_);
  }
  ++moved_;
  body_ += errorBlock(failure) + movedLine(name);
  tree_[backedUp(name)] = tree_[name];
  tree_.erase(name);
  if (++changed_ == 1) changedWhy_ = failure.substr(failure.find(' ') + 1);
  roadName_.clear();
  return *this;
}

// The message keeps its place in the model and its copies are taken back, with no "File Moved"
// line. The backup folder is logged first, if it is missing, since the change is noticed only at
// the move.
ExpectedRun& ExpectedRun::changed(const std::string& name, const std::string& what) {
  roadOf(name);
  ++moved_;
  if (!stands(backup_)) {
    makeFolder(backup_);
    body_ += backupMadeLine(backup_);
  }
  body_ += errorBlock("stat " + name + ": " + what);
  takeBack();
  ++changed_;
  if (changedWhy_.empty()) changedWhy_ = name + ": " + what;
  roadName_.clear();
  return *this;
}

// Writes nothing to the log by itself; it makes the next move of this name take the copies back
// and leave the message in place.
ExpectedRun& ExpectedRun::roadFailed(const std::string& name, const std::string& failure) {
  roadOf(name);
  failedOnRoad(failure);
  roadFailed_ = true;
  return *this;
}

ExpectedRun& ExpectedRun::logUnwritten() {
  logWritten_ = false;
  return *this;
}

// Differs from move with a failure in that no "File Moved" line follows the error block.
ExpectedRun& ExpectedRun::moveUnlooked(const std::string& name, const std::string& failure) {
  if (!stands(backup_)) {
    makeFolder(backup_);
    body_ += backupMadeLine(backup_);
  }
  ++moved_;
  ++stayed_;
  body_ += errorBlock(failure);
  roadOf(name);
  failedOnRoad(failure);
  takeBack();
  if (stayedWhy_.empty()) stayedWhy_ = roadFailure_;
  roadName_.clear();
  if (!stands(name)) ADD_FAILURE() << name << " is not in the folder the run starts from";
  return *this;
}

ExpectedRun& ExpectedRun::plainRenames(bool filesToo) {
  plainRenames_ = filesToo;
  return *this;
}

std::string ExpectedRun::logText() const {
  return framedLog(body_, folders_, moved_);
}

// A count of 0 gives no line. With 2, a reason and a written log the line reads "postvane: 2
// message(s) ... (reason); see Postvane.log".
std::string ExpectedRun::endLine(int count, const std::string& what,
                                 const std::string& reason) const {
  if (count == 0) return "";
  return "postvane: " + std::to_string(count) + " message(s) " + what +
         (reason.empty() ? "" : " (" + reason + ")") + (logWritten_ ? "; see Postvane.log" : "") +
         "\n";
}

std::string ExpectedRun::console(const std::string& where) const {
  // Any "Get File: " in the log means that a message was met, even one that was aborted or not
  // opened; the folder is named as holding none only without it. The lines below must keep the
  // order in which the program prints them.
  bool found = body_.find("Get File: ") != std::string::npos;
  return console_ + "\nFinished: " + std::to_string(moved_) + " Email Moved!\n" +
         endLine(stayed_, "could not be filed and stay in this folder", stayedWhy_) +
         endLine(inUse_, "are in use by another program and stay in this folder for the next run",
                 inUseWhy_) +
         endLine(changed_, "changed while they were filed and stay in this folder", changedWhy_) +
         endLine(refusedNames_, "were filed without a copy whose name the file system refuses",
                 refusedWhy_) +
         endLine(filed_, "were already in " + backup_ + " and stay in this folder", "") +
         passedOverLine(found ? "" : where, otherCase_);
}

// These are EXPECTs, so one wrong part does not hide the others. Nothing in the model changes
// here, and nextRun can follow.
void ExpectedRun::check(const Scratch& dir, const RunResult& r) const {
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.logOnlyAppended);
  EXPECT_TRUE(sameText(maskBanners(r.logAppended, tz_), logText())) << "the log";
  EXPECT_TRUE(sameText(r.stderrBytes, console(shownPath(dir)))) << "standard error";
  EXPECT_TRUE(sameTree(dir.files(), tree_)) << "the tree";
}

}  // namespace e2e
