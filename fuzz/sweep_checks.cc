/*
 * Checks one finished run by comparing what the in-memory system holds afterwards with a RunWorld
 * that records what stood there before and what races did. snapshot flattens the system into a
 * path-to-node map, and the checks on originals and on other entries work from that map alone.
 * When the log is usable, its part for this run is cut into one segment per message, and copies,
 * moves, counts and foreign messages are then compared with the map, the segments and the console
 * text. Each broken rule appends one sentence to a shared list. Paths near a race are mostly left
 * unjudged, because their expected state is unknown.
 */
#include "fuzz/sweep_checks.h"

#include <string_view>
#include <utility>

namespace fuzzing {

namespace {

using Findings = std::vector<std::string>;

constexpr std::string_view kLog = "Postvane.log";
// Both opens and closes an error block in the log, so a whole block holds it twice.
constexpr std::string_view kBlockEdge = "\r\n---\r\n";

bool isMessageName(std::string_view name) {
  // The length test comes first because size() - 4 would wrap around for a shorter name and substr
  // would throw.
  return name.size() >= 4 && name.substr(name.size() - 4) == ".eml";
}

std::string parentOf(const std::string& path) {
  // A path without a slash has the empty string as its parent; "a/b/c" gives "a/b".
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The entry at `root` and everything below it, by path relative to `root`.
std::vector<std::pair<std::string, Node>> subtree(const Tree& tree, const std::string& root) {
  std::vector<std::pair<std::string, Node>> found;
  // The root is looked up on its own because its children need not follow it directly: "a.eml-x"
  // sorts between "a.eml" and "a.eml/x", as '-' comes before '/'.
  if (auto at = tree.find(root); at != tree.end()) found.emplace_back("", at->second);
  std::string below = root + "/";
  for (auto it = tree.lower_bound(below); it != tree.end() && it->first.starts_with(below); ++it) {
    // The kept part starts with the slash, so "m.eml/x" and "backup/m.eml/x" both become "/x" and
    // subtrees under different roots can be compared with ==.
    found.emplace_back(it->first.substr(root.size()), it->second);
  }
  return found;
}

// Whether something stood at `path` that the run did not make.
bool stood(const RunWorld& w, const std::string& path) {
  return w.before.contains(path) || w.theirs.contains(path);
}

// Looks one way only: a touched path covers itself and what lies below it, not the folders above
// it. raceNear looks both ways.
bool coveredByRace(const RunWorld& w, const std::string& path) {
  for (const std::string& t : w.touched) {
    if (under(path, t)) return true;
  }
  return false;
}

// An original that a race removed, replaced or put something into, or
// whose backup path a race took, is left out of the checks.
bool raceNear(const RunWorld& w, const std::string& name) {
  for (const std::string& t : w.touched) {
    // Both directions count: a race may have acted inside the original or its backup, or on a
    // folder above them.
    if (under(t, name) || under(name, t) || under(w.mFld + "/" + name, t) ||
        under(t, w.mFld + "/" + name)) {
      return true;
    }
  }
  return false;
}

// Takes top-level entries by name alone, so a folder or link whose name ends in ".eml" is held to
// the same rules as a file.
std::vector<std::string> messagesBefore(const RunWorld& w) {
  std::vector<std::string> names;
  for (const auto& [path, node] : w.before) {
    if (path.find('/') == std::string::npos && isMessageName(path)) names.push_back(path);
  }
  return names;
}

// --- the log -------------------------------------------------------------

// The texts that one message's "Get File: " line begins, up to the next.
struct Segment {
  std::string name;
  std::string text;  // after the "Get File: " line
  bool aborted = false;
  bool unopened = false;  // its open failed: no copy, no move
};

struct LogView {
  std::vector<Segment> segments;
  // -1 means the count was not read, which keeps it apart from a logged 0.
  long folders = -1, moved = -1;
};

// The error block that `text` ends with, or nothing.
std::optional<std::string_view> endingBlock(std::string_view text) {
  if (!text.ends_with(kBlockEdge) || text.size() < 2 * kBlockEdge.size()) return std::nullopt;
  // The search starts one character before the closing edge, so it finds the opening one. With a
  // 7-character edge and the text edge + "E" + edge, 15 long, it starts at 7, finds 0, and the
  // block is the one character at 7.
  std::size_t start = text.rfind(kBlockEdge, text.size() - kBlockEdge.size() - 1);
  if (start == std::string_view::npos) return std::nullopt;
  start += kBlockEdge.size();
  return text.substr(start, text.size() - kBlockEdge.size() - start);
}

// The abort line may come first or after one leading error block; behind two blocks it is not
// recognised.
bool startsAborted(std::string_view text) {
  constexpr std::string_view kAborted = "Aborted Because Exists!\r\n";
  if (text.starts_with(kAborted)) return true;
  if (!text.starts_with(kBlockEdge)) return false;
  std::size_t end = text.find(kBlockEdge, kBlockEdge.size());
  return end != std::string_view::npos &&
         text.substr(end + kBlockEdge.size()).starts_with(kAborted);
}

long readCount(std::string_view text, std::string_view mark) {
  if (!text.starts_with(mark)) return -1;
  long n = 0;
  std::size_t at = mark.size();
  // At least one digit is required, so a mark with nothing countable after it gives -1 and not 0.
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) n = n * 10 + text[at] - '0';
  return n;
}

// The totals and the end banner that close the run's part of the log.
void readTotals(std::string_view tail, const RunWorld& w, LogView& view, Findings& out) {
  view.folders = readCount(tail, "\r\nAll Folder Created: ");
  std::size_t at = tail.find("\r\nAll Emails Moved: ");
  if (view.folders < 0 || at == std::string_view::npos) {
    out.push_back("the log does not end with the totals");
    return;
  }
  view.moved = readCount(tail.substr(at), "\r\nAll Emails Moved: ");
  // The whole ending is rebuilt from the numbers just read and compared exactly. Extra text
  // between the lines, or a count written "007" and read as 7, therefore shows up as a difference.
  std::string ending = "\r\nAll Folder Created: " + std::to_string(view.folders) +
                       "\r\nAll Emails Moved: " + std::to_string(view.moved) +
                       "\r\n\r\nFinished at " + w.endText + "\r\n\r\n\r\n";
  if (tail != ending) out.push_back("the log does not end with the totals and the end banner");
}

LogView readLog(std::string_view part, const RunWorld& w, Findings& out) {
  LogView view;
  std::string banner = "\r\n===\r\nExecuting at " + w.startText + "\r\n";
  if (!part.starts_with(banner)) out.push_back("the run's log does not begin with the banner");
  // The last mark is taken, since the totals close the log. One that starts inside the banner's
  // length does not count, and the view then goes back without segments and with both counts at
  // -1.
  std::size_t totals = part.rfind("\r\nAll Folder Created: ");
  if (totals == std::string_view::npos || totals < banner.size()) {
    out.push_back("the log has no totals");
    return view;
  }
  readTotals(part.substr(totals), w, view, out);
  constexpr std::string_view kGet = "\r\nGet File: ";
  std::string_view body = part.substr(0, totals);
  for (std::size_t at = body.find(kGet); at != std::string_view::npos;) {
    std::size_t nameAt = at + kGet.size();
    std::size_t lineEnd = body.find("\r\n", nameAt);
    if (lineEnd == std::string_view::npos) break;
    // The search starts at the line's end, not after it, because kGet begins with "\r\n". When two
    // "Get File: " lines follow each other directly, that line break belongs to both, and the
    // first segment gets an empty text.
    std::size_t next = body.find(kGet, lineEnd);
    Segment s;
    s.name = body.substr(nameAt, lineEnd - nameAt);
    // The 2 keeps the line break before the next "Get File: " in this segment, so its last line
    // stays terminated and checkMoves can match "File Moved: ...\r\n".
    std::size_t end = next == std::string_view::npos ? body.size() : next + 2;
    s.text = body.substr(lineEnd + 2, end - (lineEnd + 2));
    s.aborted = startsAborted(s.text);
    // An open failure is recognised only as a block at the very start of the segment that names
    // this same message.
    s.unopened = s.text.starts_with(std::string(kBlockEdge) + "open " + s.name + ": ");
    view.segments.push_back(std::move(s));
    at = next;
  }
  return view;
}

// Where `line` stands at the start of a line of `text`, from `from` on.
std::size_t findLine(std::string_view text, std::string_view line, std::size_t from = 0) {
  for (std::size_t at = text.find(line, from); at != std::string_view::npos;
       at = text.find(line, at + 1)) {
    // A match in the middle of a line is passed over, so the same words inside an error text or a
    // path do not count as a line.
    if (at == 0 || text[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

// --- the checks ------------------------------------------------------------

void checkOriginals(const Tree& after, const RunWorld& w, Findings& out) {
  for (const std::string& name : messagesBefore(w)) {
    if (raceNear(w, name)) continue;
    auto original = subtree(w.before, name);
    auto here = subtree(after, name);
    std::string backup = w.mFld + "/" + name;
    bool backupIsNew = !stood(w, backup);
    // A backup path that was already taken is treated as empty here. As an original holds at least
    // its own entry, it then cannot pass as moved and has to be still in place.
    auto there = backupIsNew ? subtree(after, backup) : decltype(here){};
    bool stays = here == original, moved = there == original;
    if (!stays && !moved) out.push_back("an original is lost or changed: " + name);
    // Any entry at a new backup path counts, not just a full match, so a half-made backup beside
    // an intact original is reported too.
    if (stays && !there.empty()) out.push_back("an original is also in the backup folder: " + name);
    if (moved && !here.empty()) out.push_back("a moved original left something behind: " + name);
  }
}

// Whether a new path under the sorting root has the shape the run gives:
// an address folder, or a copy in one or in the root itself.
bool isSortingEntry(const std::string& path, const Node& node, const Tree& after,
                    const RunWorld& w) {
  if (path == w.mPlc) return node.kind == Kind::folder;
  std::string parent = parentOf(path);
  // Directly below the root both a folder and a file are accepted. One level deeper only a file in
  // a real folder is: "root/a/1.eml" passes, "root/a/b/1.eml" does not.
  if (parent == w.mPlc) return node.kind != Kind::link;
  auto folder = after.find(parent);
  return node.kind == Kind::file && parentOf(parent) == w.mPlc && folder != after.end() &&
         folder->second.kind == Kind::folder;
}

// The path must be mFld or lie below it, or the substr is meaningless; checkOutside tests that
// first. Entries deep inside a moved folder are judged by the first name below mFld.
bool isMovedOriginal(const std::string& path, const RunWorld& w) {
  if (path == w.mFld) return true;
  std::string rest = path.substr(w.mFld.size() + 1);
  std::string name = rest.substr(0, rest.find('/'));
  return w.before.contains(name) || w.touched.contains(name);
}

// What stood before the run, and what the races put, is as it was, but
// for the originals (checkOriginals) and what a race removed or replaced.
void checkStanding(const Tree& after, const RunWorld& w, const Tree& standing, Findings& out) {
  for (const auto& [path, node] : standing) {
    std::string top = path.substr(0, path.find('/'));
    if (path == kLog || coveredByRace(w, path)) continue;
    // The address tells which of the two passes this is. A path that a race also put is skipped in
    // the pass over `before` and compared with the race's version in the other.
    if (&standing == &w.before && w.theirs.contains(path)) continue;
    if (&standing == &w.before && isMessageName(top) && w.before.contains(top)) continue;
    auto at = after.find(path);
    if (at == after.end() || !(at->second == node)) {
      out.push_back("an entry that stood there was changed or removed: " + path);
    }
  }
}

void checkOutside(const Tree& after, const RunWorld& w, Findings& out) {
  checkStanding(after, w, w.before, out);
  checkStanding(after, w, w.theirs, out);
  for (const auto& [path, node] : after) {
    // From here on only new entries are left, and each must have the sorting shape or belong to a
    // moved original.
    if (stood(w, path) || path == kLog || coveredByRace(w, path)) continue;
    if (under(path, w.mPlc)) {
      if (!isSortingEntry(path, node, after, w)) {
        out.push_back("an entry of a shape the run never makes: " + path);
      }
    } else if (!under(path, w.mFld) || !isMovedOriginal(path, w)) {
      out.push_back("an entry made outside the run's folders: " + path);
    }
  }
  if (auto log = after.find(std::string(kLog)); w.logUsable && log != after.end()) {
    if (!log->second.bytes.starts_with(w.logBefore)) out.push_back("the log lost what it held");
  }
}

struct CopyLine {
  std::string message;
  bool unopened = false;  // the message could not be opened
};

// Every "File Copied:" line by the copy's path.
std::map<std::string, std::vector<CopyLine>> copyLines(const LogView& view) {
  // One path can be named by several lines, so all are kept. Paths are normalized because the tree
  // is searched with them: "./a//b" is stored as "a/b".
  std::map<std::string, std::vector<CopyLine>> lines;
  for (const Segment& s : view.segments) {
    std::string head = "File Copied: " + s.name + " To: ";
    for (std::size_t at = findLine(s.text, head); at != std::string::npos;
         at = findLine(s.text, head, at + 1)) {
      std::size_t pathAt = at + head.size();
      // A path whose line has no end takes the rest of the segment, as substr cuts the too large
      // length.
      std::string path = s.text.substr(pathAt, s.text.find("\r\n", pathAt) - pathAt);
      lines[normalized(path)].push_back({s.name, s.unopened});
    }
  }
  return lines;
}

void checkCopy(const std::string& path, const std::string& bytes, const RunWorld& w,
               const std::vector<CopyLine>& lines, Findings& out) {
  bool fits = false;
  for (const CopyLine& line : lines) {
    if (line.unopened) continue;  // names the copy it would have made
    auto source = w.readsAs.find(line.message);
    // One uncertain source ends the check for the whole copy, because its bytes may have come from
    // that message.
    if (source == w.readsAs.end() || raceNear(w, line.message)) return;
    // at() throws for a missing key, so a message in readsAs must also be in `before`.
    bool linkedSource = w.before.at(line.message).kind == Kind::link;
    // A link's target can lie at a path that raceNear does not relate to the message, so after any
    // race its content is uncertain.
    if (linkedSource && w.raced) return;
    // A copy gets its name only once it is whole: no cut copy stands,
    // whatever the log says.
    if (source->second && bytes == *source->second) fits = true;
  }
  if (!fits) out.push_back("a copy that is not its whole message: " + path);
}

void checkCopies(const Tree& after, const RunWorld& w, const LogView& view, Findings& out) {
  auto lines = copyLines(view);
  for (const auto& [path, node] : after) {
    if (node.kind != Kind::file || !under(path, w.mPlc) || stood(w, path) ||
        coveredByRace(w, path)) {
      continue;
    }
    auto line = lines.find(path);
    if (line == lines.end()) {
      if (w.logUsable) out.push_back("a copy that the log does not name: " + path);
      continue;
    }
    checkCopy(path, node.bytes, w, line->second, out);
  }
}

void checkMoves(const Tree& after, const RunWorld& w, const LogView& view, Findings& out) {
  for (const Segment& s : view.segments) {
    if (s.aborted || raceNear(w, s.name) || !w.before.contains(s.name)) continue;
    std::string line = "File Moved: " + s.name + "\r\n";
    std::size_t at = findLine(s.text, line);
    // Whether a move happened is read from the tree, not the log: the name is gone from the top
    // and stands in the backup folder.
    bool moved = !after.contains(s.name) && after.contains(w.mFld + "/" + s.name);
    if (moved && s.unopened) out.push_back("an unopened message was moved: " + s.name);
    if (moved && at == std::string::npos) out.push_back("an untold move: " + s.name);
    // A told move that did not happen is accepted when an error block ends right before the line,
    // since the log then reports the failure itself.
    if (at != std::string::npos && !moved && !endingBlock(std::string_view(s.text).substr(0, at))) {
      out.push_back("a move told as done that did not happen: " + s.name);
    }
  }
}

// The address folders that this run made.
long foldersMade(const Tree& after, const RunWorld& w) {
  long made = 0;
  for (const auto& [path, node] : after) {
    // Counts direct children of the sorting root; the root itself has another parent and is left
    // out.
    if (node.kind == Kind::folder && parentOf(path) == w.mPlc && !stood(w, path)) {
      ++made;
    }
  }
  return made;
}

// The count of the console's end line that goes on with `tail`, 0
// without it. Only a line of its own counts: an address on an
// "Email: " line may hold the same words.
long toldCount(std::string_view console, std::string_view tail) {
  constexpr std::string_view kMark = "\npostvane: ";
  for (std::size_t at = console.find(kMark); at != std::string_view::npos;
       at = console.find(kMark, at + 1)) {
    long n = readCount(console.substr(at), kMark);
    // The digits are stepped over by the printed length of n: for "\npostvane: 3 message(s)" the
    // mark is 11 long, so `tail` is compared from 12.
    if (n >= 0 && console.substr(at + kMark.size() + std::to_string(n).size()).starts_with(tail)) {
      return n;
    }
  }
  return 0;
}

// Those kept back because a step failed, those changed while filed, and
// those another program holds.
long toldStays(std::string_view console) {
  return toldCount(console, " message(s) could not be filed and stay") +
         toldCount(console, " message(s) changed while they were filed and stay") +
         toldCount(console, " message(s) are in use by another program and stay");
}

// How many messages of other users the console says were left alone.
long toldLeftAlone(std::string_view console) {
  return toldCount(console, " message(s) of other users were");
}

// Another user's message is neither handled nor changed, and the console
// counts it.
void checkForeign(const sys::FakeSystem& fs, const Tree& after, const RunWorld& w,
                  const LogView& view, Findings& out) {
  bool countable = w.stderrUsable && w.listingTrue;
  for (const std::string& name : w.foreign) {
    if (raceNear(w, name)) {
      // One raced message makes the expected total unknown, so the count is dropped while the
      // remaining messages are still compared one by one.
      countable = false;
      continue;
    }
    if (subtree(after, name) != subtree(w.before, name)) {
      out.push_back("another user's message was moved or changed: " + name);
    }
    for (const Segment& s : view.segments) {
      if (s.name == name) out.push_back("another user's message was handled: " + name);
    }
  }
  std::string console = fs.stderrText().substr(w.stderrAt);
  if (countable && toldLeftAlone(console) != static_cast<long>(w.foreign.size())) {
    out.push_back("the console does not count the messages of other users left alone");
  }
}

void checkCounts(const sys::FakeSystem& fs, const Tree& after, const RunWorld& w,
                 const LogView& view, Findings& out) {
  long handled = 0;
  for (const Segment& s : view.segments) handled += s.aborted ? 0 : 1;
  if (view.moved != handled) {
    out.push_back("All Emails Moved is not the number of messages that passed the backup test");
  }
  // A race could have removed a folder the run had made, so the tree gives the true number only
  // when nothing was touched.
  if (w.touched.empty() && view.folders != foldersMade(after, w)) {
    out.push_back("All Folder Created is not the number of address folders made");
  }
  if (!w.stderrUsable) return;
  std::string console = fs.stderrText().substr(w.stderrAt);
  if (findLine(console, "Finished: " + std::to_string(view.moved) + " Email Moved!\n") ==
      std::string::npos) {
    out.push_back("the console summary is not the log's count");
  }
  long stays = 0;
  for (const Segment& s : view.segments) {
    if (s.aborted) continue;
    // Returns instead of skipping, because a sum that lacks one uncertain message could not be
    // compared with the console.
    if (raceNear(w, s.name) || !w.queriesTrue) return;
    stays += after.contains(s.name) ? 1 : 0;
  }
  if (toldStays(console) != stays) {
    out.push_back("the console does not count the messages that stay");
  }
}

}  // namespace

std::string normalized(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  // The <= lets the last part through and also ends the loop: `slash` becomes size(), then `start`
  // is size() + 1. "./a//b/" gives "a/b"; ".." is kept as an ordinary part.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part = std::string_view(path).substr(start, slash - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = slash + 1;
  }
  return out;
}

bool under(const std::string& path, const std::string& folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

Tree snapshot(const sys::FakeSystem& fs) {
  Tree tree;
  sys::FakeSystem::Entries all = fs.entries();
  // `all` is a local copy, so its contents can be moved out. Paths are used as entries() spells
  // them, and lookups by normalized path depend on that spelling being normalized too.
  for (auto& [path, bytes] : all.files) tree[path] = {Kind::file, std::move(bytes)};
  for (auto& path : all.folders) tree[path] = {Kind::folder, {}};
  for (auto& [path, target] : all.links) tree[path] = {Kind::link, std::move(target)};
  return tree;
}

std::vector<std::string> checkRun(const sys::FakeSystem& fs, const RunWorld& w) {
  Findings out;
  Tree after = snapshot(fs);
  checkOriginals(after, w, out);
  checkOutside(after, w, out);
  auto log = w.before.find(std::string(kLog));
  // A folder standing at the log's name makes writing impossible just as a failed append does, and
  // both must be told on the console.
  bool logRefused = w.logFailed || (log != w.before.end() && log->second.kind == Kind::folder);
  std::string_view console = std::string_view(fs.stderrText()).substr(w.stderrAt);
  if (logRefused && w.stderrUsable &&
      findLine(console, "postvane: cannot write Postvane.log: ") == std::string::npos) {
    out.push_back("the log could not be written, and the console does not say so");
  }
  // What follows relies on the log's segments and counts, so an unusable log ends the run's checks
  // with the findings so far.
  if (!w.logUsable) return out;
  std::string text = fs.fileBytes(std::string(kLog));
  // The run's own part is found by skipping the length of logBefore, which works only while that
  // text is still the beginning.
  if (!text.starts_with(w.logBefore)) return out;
  LogView view = readLog(std::string_view(text).substr(w.logBefore.size()), w, out);
  checkCopies(after, w, view, out);
  checkMoves(after, w, view, out);
  checkCounts(fs, after, w, view, out);
  checkForeign(fs, after, w, view, out);
  return out;
}

}  // namespace fuzzing
