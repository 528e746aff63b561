// What one input of the whole-run fuzz target asks for: a working folder, a
// schedule of faults and races, and how many runs. The bytes are read as
// fuzz_sweep.cc describes at its top; any input reads as some plan.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/fake_system.h"

namespace fuzzing {

using Op = sys::FakeSystem::Op;

enum class Kind { file, folder, link };

// One entry of the working folder before the first run.
struct Placed {
  Kind kind = Kind::file;
  std::string path;
  std::string bytes;  // a file's content, a link's target
  bool owned = true;  // a link's owner is the running user
};

struct FaultPlan {
  Op op = Op::query;
  std::string path;  // empty: any path
  int nth = 0;       // 0: every matching call
  sys::Failure kind = sys::Failure::other;
  std::string message;
  std::optional<std::size_t> after;  // bytes, or names, that get through
  bool onWrite = false;              // copyStream: the copy's write fails
};

enum class Action {
  remove,        // the entry at the path, if it stood there before the run
  replaceBytes,  // a file that stood there before the run gets new bytes
  putFile,       // another program's file, at a free path
  putFolder,
  putLink,
};

struct RacePlan {
  Op op = Op::query;
  int nth = 1;            // just before the nth call of `op`, on any path
  bool onTarget = false;  // a rename's target, a copyStream's copy
  Action action = Action::remove;
  std::string bytes;  // what is put: a file's bytes, a link's target
  bool owned = true;
};

struct Plan {
  bool secondRun = false;  // a second run on the same day follows the first
  bool midnight = false;   // the backup folder's date is the day before the root's
  std::string mFld, mPlc;
  std::vector<std::tm> readings;  // the clock readings of one run
  std::tm clock{};                // every reading after those
  std::vector<Placed> entries;
  std::vector<FaultPlan> faults;
  std::vector<RacePlan> races;
  // The working folder is sticky and the first message placed is another
  // user's, whom the running user may not move.
  bool foreignMessage = false;

  bool quiet() const { return faults.empty() && races.empty(); }
  // The plan in words, for reading a finding.
  std::string describe() const;
};

Plan readPlan(std::string_view input);

}  // namespace fuzzing
