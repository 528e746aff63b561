// Fuzz target over whole runs: builds a working folder and a schedule of
// faults and races on the in-memory system from its input, runs the sweep
// in process (once, or twice on the same day), and checks after every run
// what must hold whatever failed (sweep_checks.cc):
//   - every original is there exactly once, byte for byte, in the working
//     folder or in the backup folder;
//   - nothing outside the sorting root, the backup folder and the log is
//     made or changed, and nothing that stood in them is changed;
//   - every copy is its message byte for byte, or shorter with an error
//     block of its message's read or its copy's write right before its
//     "File Copied:" line; a message that could not be opened has no copy
//     and is not moved;
//   - a move told without an error happened, and every move is told;
//   - the log ends with the totals and the end banner; "All Folder Created:"
//     is the address folders the run made, "All Emails Moved:" the messages
//     that passed the backup test, and the console says as much, and counts
//     the messages that stay;
//   - with nothing scheduled, a dry run first changes nothing and prints
//     exactly what the run then appends to the log, and the same console.
// Originals that a race removes or replaces, or whose backup path it
// takes, are left out; what a race puts must stay as it was put.
//
// Input format (every input reads as some plan; past the end every byte
// is 0). A name byte below 0xE0 picks one of 20 names (sweep_plan.cc,
// kNames: message names, odd bytes, names that are not messages); from
// 0xE0 on, the next (byte - 0xE0) bytes are the name, "/" and line feeds
// made "_". A value byte below 0xC0 picks from a pool (addresses or
// dates); from 0xC0 on, the next (byte - 0xC0) bytes are the value.
//   byte 0: bit 0 a second run on the same day; bit 1 the run starts at
//           midnight, so the backup folder carries the day before the root's;
//           bit 2 the folder is sticky and the first message placed is
//           another user's, whom the run may not move
//   then up to 64 records, each a tag byte (tag % 8) and its fields:
//   0 message: name, style, From value, To value, Date value, body. Style:
//     bit 0 bare line feeds, 1 lower-case header names, 2/3/4 no From/To/
//     Date line, 5 the last header line unended and no body, bits 6-7 the
//     body: 0 none, 1 (n, n raw bytes), 2 (hi, lo, seed: hi*256+lo bytes),
//     3 (k, extra, seed: (k%40+1)*8192+extra bytes, up to 320 KiB)
//   1 other file: name, n, n raw bytes
//   2 folder: name; it holds one file "inside"
//   3 today's folders: where%7 (0 backup/<name> file, 1 the backup folder's
//     name as a file, 2 an earlier copy <root>/<address>/<stamp><side>.eml
//     with address value, stamp index, side-and-number byte, 3 the root's
//     name as a file, 4 an address folder's name as a file (address value),
//     5 backup/<name> folder, 6 an address folder (address value)), name
//   4 link: where (bits 0-1: a name, the root, the backup folder, an
//     address folder; bit 7 another user's), target index, then a name or
//     address value
//   5 fault: op (query, makeDir, openRead, readAt, createNew, copyStream,
//     renameNoReplace, listFolder, appendOnce, writeStderr; % 10), where
//     (%8: 0-3 any path, 4 the root, 5 the backup folder, 6 a name, 7 the
//     log; bit 7 a copyStream fails on the copy's write), nth call (0 every
//     call; a query that finds every path hits only the first), kind%3
//     (not found, exists, other) and message index kind/3,
//     after (0 at once; below 0x80 after-1 bytes or names; else
//     (after-0x80)*4096 bytes)
//   6 race: op (query, makeDir, openRead, readAt, createNew, copyStream,
//     renameNoReplace; % 7), nth call - 1, action (bits 0-2 % 5: remove, replace the
//     bytes, put a file, put a folder, put a link; bit 3 at the call's target,
//     bit 4 another user's link), then a byte for the bytes or link target
//   7 log before the run: bit 0 of the next byte a folder named as the log,
//     else an earlier run's log holding n raw bytes (n, bytes)
// An entry whose path is taken by an earlier one is left out, and so is a
// link named as the log.
// A finding prints the plan in words, then what broke.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/sweep_checks.h"
#include "fuzz/sweep_plan.h"
#include "platform/fake/fake_system.h"
#include "platform/text.h"
#include "sweep/sweep.h"
#include "sweep/workplace.h"

namespace {

using fuzzing::Kind;
using fuzzing::Node;
using fuzzing::normalized;
using fuzzing::Plan;
using fuzzing::RunWorld;
using fuzzing::Tree;

struct Session {
  const Plan& plan;
  sys::FakeSystem fs;
  RunWorld world;
  std::set<std::string> foreign;  // messages of another user (plan.foreignMessage)
};

[[noreturn]] void broken(const Session& s, const std::vector<std::string>& what) {
  std::fprintf(stderr, "--- plan\n%s--- broken\n", s.plan.describe().c_str());
  for (const std::string& w : what) {
    std::fprintf(stderr, "%s\n", sys::terminalSafe(w, true).c_str());
  }
  std::string log = s.fs.fileBytes("Postvane.log");
  std::fprintf(
      stderr, "--- log of the last run\n%s\n--- console\n%s\n",
      sys::terminalSafe(
          std::string_view(log).substr(std::min(log.size(), s.world.logBefore.size())), true)
          .c_str(),
      sys::terminalSafe(std::string_view(s.fs.stderrText()).substr(s.world.stderrAt), true)
          .c_str());
  std::abort();
}

bool freeFor(const Tree& tree, const std::string& path) {
  if (path.empty() || tree.contains(path)) return false;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    auto folder = tree.find(path.substr(0, slash));
    if (folder != tree.end() && folder->second.kind != Kind::folder) return false;
  }
  return true;
}

void place(sys::FakeSystem& fs, const fuzzing::Placed& e, const std::string& path) {
  if (e.kind == Kind::folder) fs.addFolder(path);
  if (e.kind == Kind::file) fs.addFile(path, e.bytes);
  if (e.kind == Kind::link) fs.addLink(path, e.bytes, e.owned);
}

// The plan's entries, each where nothing stands in its way yet.
void build(Session& s) {
  Tree placed;
  for (const fuzzing::Placed& e : s.plan.entries) {
    std::string path = normalized(e.path);
    // The user's own link in place of the log is followed by design, and
    // writes where the checks cannot tell the log from a message.
    if (!freeFor(placed, path) || (e.kind == Kind::link && path == "Postvane.log")) continue;
    place(s.fs, e, path);
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      placed.try_emplace(path.substr(0, slash), Node{Kind::folder, {}});
    }
    placed[path] = {e.kind, {}};
    if (s.plan.foreignMessage && s.foreign.empty() && path.find('/') == std::string::npos &&
        path.size() >= 4 && path.ends_with(".eml")) {
      s.fs.addForeignEntry(path);
      s.foreign.insert(path);
    }
  }
}

// What a race does just before the call it waits for, when the path lets
// it: another program acting between two steps of the run.
void act(Session& s, const fuzzing::RacePlan& r) {
  const sys::FakeSystem::Call& call = s.fs.calls().back();
  std::string path = normalized(r.onTarget && !call.to.empty() ? call.to : call.path);
  if (path.empty() || path == "Postvane.log" || sys::holdsZeroByte(path)) return;
  Tree now = fuzzing::snapshot(s.fs);
  RunWorld& w = s.world;
  bool stoodBefore = w.before.contains(path) && now.contains(path);
  bool free = freeFor(now, path) && (path.find('/') == std::string::npos ||
                                     now.contains(path.substr(0, path.rfind('/'))));
  switch (r.action) {
    case fuzzing::Action::remove:
      if (!stoodBefore) return;
      s.fs.remove(path);
      break;
    case fuzzing::Action::replaceBytes:
      if (!stoodBefore || now.at(path).kind != Kind::file) return;
      s.fs.addFile(path, r.bytes);
      break;
    default:
      if (!free) return;
      Kind kind = r.action == fuzzing::Action::putFile     ? Kind::file
                  : r.action == fuzzing::Action::putFolder ? Kind::folder
                                                           : Kind::link;
      place(s.fs, {kind, path, r.bytes, r.owned}, path);
      w.theirs[path] = {kind, r.bytes};
      w.raced = true;
      return;
  }
  w.touched.insert(path);
  w.raced = true;
}

void schedule(Session& s) {
  for (const fuzzing::FaultPlan& f : s.plan.faults) {
    sys::FakeSystem::Fault& fault = s.fs.fail(f.op, f.path);
    if (f.nth != 0) fault.onCall(f.nth);
    fault.kind(f.kind).message(f.message);
    if (f.after && f.op == fuzzing::Op::listFolder) fault.afterNames(*f.after % 8);
    if (f.after && f.op != fuzzing::Op::listFolder) fault.afterBytes(*f.after);
    if (f.onWrite) fault.onWrite();
  }
  for (const fuzzing::RacePlan& r : s.plan.races) {
    s.fs.race(r.op, "", [&s, &r, seen = 0]() mutable {
      if (++seen == r.nth) act(s, r);
    });
  }
}

bool anyFault(const Plan& plan, fuzzing::Op op) {
  for (const fuzzing::FaultPlan& f : plan.faults) {
    if (f.op == op) return true;
  }
  return false;
}

void startWorld(Session& s) {
  RunWorld& w = s.world;
  w = RunWorld{};
  w.mFld = s.plan.mFld;
  w.mPlc = s.plan.mPlc;
  w.before = fuzzing::snapshot(s.fs);
  for (const auto& [path, node] : w.before) {
    if (path.find('/') == std::string::npos) w.readsAs[path] = s.fs.readsAs(path);
  }
  auto log = w.before.find("Postvane.log");
  bool logIsFile = log != w.before.end() && log->second.kind == Kind::file;
  w.logBefore = logIsFile ? log->second.bytes : std::string();
  w.logUsable = (log == w.before.end() || log->second.kind == Kind::file) &&
                !anyFault(s.plan, fuzzing::Op::appendOnce);
  w.stderrUsable = !anyFault(s.plan, fuzzing::Op::writeStderr);
  w.queriesTrue = !anyFault(s.plan, fuzzing::Op::query);
  w.listingTrue = !anyFault(s.plan, fuzzing::Op::listFolder);
  w.foreign = s.foreign;
  w.startText = sys::dateTimeText(s.plan.readings.empty() ? s.plan.clock : s.plan.readings[0]);
  w.endText = sys::dateTimeText(s.plan.clock);
  w.stderrAt = s.fs.stderrText().size();
  w.callsAt = s.fs.calls().size();
}

// Whether one of the log's faults met a call of this run, from the calls
// before it on: each fault counts the calls that reach it, as the in-memory
// system counts them.
bool logFaultMet(const Session& s) {
  std::vector<const fuzzing::FaultPlan*> faults;
  for (const fuzzing::FaultPlan& f : s.plan.faults) {
    if (f.op == fuzzing::Op::appendOnce && (f.path.empty() || f.path == "Postvane.log")) {
      faults.push_back(&f);
    }
  }
  std::vector<int> seen(faults.size(), 0);
  const auto& calls = s.fs.calls();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op != fuzzing::Op::appendOnce) continue;
    for (std::size_t k = 0; k < faults.size(); ++k) {
      if (faults[k]->nth != 0 && ++seen[k] != faults[k]->nth) continue;
      if (i >= s.world.callsAt) return true;
      break;
    }
  }
  return false;
}

struct DryRun {
  std::string printed, console;
};

// The in-memory folder is the run's, shown as the real run below shows it.
class InMemoryFolder : public postvane::Workplace {
 public:
  std::optional<std::string> absolutePath() override { return "."; }
};

const std::string kDryRunLine = "postvane: this was a dry run; nothing was changed\n";

// With nothing scheduled, the dry run must foresee the run exactly, and
// end with its own line.
DryRun dryRun(Session& s) {
  std::size_t outAt = s.fs.stdoutText().size(), errAt = s.fs.stderrText().size();
  std::size_t callsAt = s.fs.calls().size();
  s.fs.setReadings(s.plan.readings);
  std::array<std::string_view, 1> args = {"--dry-run"};
  InMemoryFolder folder;
  postvane::command(s.fs, args, folder);
  // Only these calls change the in-memory tree.
  for (std::size_t i = callsAt; i < s.fs.calls().size(); ++i) {
    switch (s.fs.calls()[i].op) {
      case fuzzing::Op::makeDir:
      case fuzzing::Op::createNew:
      case fuzzing::Op::copyStream:
      case fuzzing::Op::renameNoReplace:
      case fuzzing::Op::appendOnce:
        broken(s, {"a dry run changed the folder"});
      default:
        break;
    }
  }
  std::string console = s.fs.stderrText().substr(errAt);
  if (!console.ends_with(kDryRunLine)) broken(s, {"a dry run did not say it was one"});
  console.resize(console.size() - kDryRunLine.size());
  return {s.fs.stdoutText().substr(outAt), console};
}

// The dry run words the failures of entries that it moved or made with
// the POSIX system's texts, which the in-memory system words its own way:
// in the log's error blocks (which end with `end`) and in the reasons of
// the console's end lines (which end with ")").
std::string inDryRunWords(std::string text, std::string_view end = "\r\n---\r\n") {
  for (auto [fake, dry] : {std::pair{"no such entry", "No such file or directory"},
                           std::pair{"entry exists", "File exists"}}) {
    std::string from = std::string(": ") + fake + std::string(end);
    std::string to = std::string(": ") + dry + std::string(end);
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

void runAndCheck(Session& s) {
  startWorld(s);
  bool foresee = s.plan.quiet() && s.world.logUsable;
  DryRun dry;
  if (foresee) dry = dryRun(s);
  s.world.stderrAt = s.fs.stderrText().size();
  s.world.callsAt = s.fs.calls().size();
  s.fs.setReadings(s.plan.readings);
  postvane::sweep(s.fs);
  s.world.logFailed = logFaultMet(s);
  std::vector<std::string> findings = fuzzing::checkRun(s.fs, s.world);
  if (foresee) {
    std::string log = s.fs.fileBytes("Postvane.log");
    std::string appended = log.substr(std::min(log.size(), s.world.logBefore.size()));
    if (inDryRunWords(appended) != inDryRunWords(dry.printed)) {
      findings.push_back("the dry run did not print what the run appended; it printed:\n" +
                         dry.printed);
    }
    if (inDryRunWords(s.fs.stderrText().substr(s.world.stderrAt), ")") !=
        inDryRunWords(dry.console, ")")) {
      findings.push_back("the dry run's console is not the run's; it showed:\n" + dry.console);
    }
  }
  if (s.fs.openCount() != 0) findings.push_back("a file was left open");
  if (!findings.empty()) broken(s, findings);
}

}  // namespace

// The date conversion reads the machine's zone: New York gives its
// zone-name shift something to do.
// Allocation stacks of five frames: the runs allocate much, and a deeper
// stack for each allocation costs a sixth of the time. ASAN_OPTIONS
// overrides it for reading a memory error.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=5";
}

// FUZZ_SWEEP_PLAN=1 prints each input's plan before its runs, for reading
// an input that hangs or runs out of memory.
bool showPlans = false;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::setenv("TZ", "America/New_York", 1) != 0) std::abort();
  showPlans = std::getenv("FUZZ_SWEEP_PLAN") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Plan plan = fuzzing::readPlan(std::string_view(reinterpret_cast<const char*>(data), size));
  if (showPlans) std::fprintf(stderr, "--- plan\n%s", plan.describe().c_str());
  Session s{plan, {}, {}, {}};
  s.fs.setClock(plan.clock);
  build(s);
  schedule(s);
  runAndCheck(s);
  if (plan.secondRun) runAndCheck(s);
  return 0;
}
