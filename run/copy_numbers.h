// Per copy path without extension, the number after the last name this run
// chose there. Without it the n-th copy of one stamp, side and address would
// cost n existence queries; with it the search resumes where it stopped.
// Forgetting a path is always safe: its next search starts from the plain
// name again and finds the same lowest free name, only with more queries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace postvane {

class CopyNumbers {
 public:
  // Where the search for `oPath` may start: 0 (the plain name) when unknown.
  std::int64_t resumeAt(const std::string& oPath) const;

  // Remembers that the run chose number `i` for `oPath`.
  void chose(const std::string& oPath, std::int64_t i);

  // Forgets `oPath`, one of whose names was taken back: its next search
  // starts from the plain name again.
  void forget(const std::string& oPath);

 private:
  static constexpr std::size_t kGeneration = 4096;
  std::unordered_map<std::string, std::int64_t> recent_;
  std::unordered_map<std::string, std::int64_t> older_;
};

}  // namespace postvane
