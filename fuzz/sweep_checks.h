// What must hold after every whole run, whatever the folder and whatever
// failed: checked on the in-memory system against what stood there before.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/sweep_plan.h"
#include "platform/fake/fake_system.h"

namespace fuzzing {

struct Node {
  Kind kind = Kind::file;
  std::string bytes;  // a file's content, a link's target
  bool operator==(const Node&) const = default;
};
// Every entry by its path, "." and empty parts left out.
using Tree = std::map<std::string, Node>;

Tree snapshot(const sys::FakeSystem& fs);
// A path as the tree names it: no empty or "." parts.
std::string normalized(const std::string& path);
// Whether `path` is `folder` or lies below it.
bool under(const std::string& path, const std::string& folder);

// One run: what stood there before it, and what other programs did during
// it (the races).
struct RunWorld {
  std::string mFld, mPlc;
  Tree before;
  Tree theirs;                    // what the races put, which must stay as put
  std::set<std::string> touched;  // paths that a race removed or replaced
  bool raced = false;             // a race acted
  // What reading each message of the folder gave at the start.
  std::map<std::string, std::optional<std::string>> readsAs;
  std::string logBefore;
  bool logUsable = true;     // the log is a file or missing, and no append fails
  bool stderrUsable = true;  // no console write fails
  bool logFailed = false;    // an append to the log failed in this run
  bool queriesTrue = true;   // no existence query is made to lie
  bool listingTrue = true;   // no listing of a folder is made to fail
  // Messages of another user in a sticky folder: left alone, unread and
  // unlogged, and counted once on the console.
  std::set<std::string> foreign;
  std::size_t stderrAt = 0, callsAt = 0;
  std::string startText, endText;  // the banners' date and time
};

// Every broken rule, in words; empty when the run was sound.
std::vector<std::string> checkRun(const sys::FakeSystem& fs, const RunWorld& world);

}  // namespace fuzzing
