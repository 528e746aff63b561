#include "run/copy_numbers.h"

#include <utility>

namespace postvane {

std::int64_t CopyNumbers::resumeAt(const std::string& oPath) const {
  if (auto it = recent_.find(oPath); it != recent_.end()) return it->second;
  if (auto it = older_.find(oPath); it != older_.end()) return it->second;
  return 0;
}

// A path is remembered from its third name on: most paths get one copy, or
// two (a message exported twice), and they would cost memory for every
// message of a large folder while saving at most two queries each.
void CopyNumbers::chose(const std::string& oPath, std::int64_t i) {
  if (i < 2) return;
  // Two generations bound the memory: when the recent one is full it becomes
  // the older one, dropping the paths that were not used again while it
  // filled.
  if (recent_.size() >= kGeneration && recent_.count(oPath) == 0) {
    older_ = std::move(recent_);
    recent_.clear();
  }
  recent_[oPath] = i + 1;
  older_.erase(oPath);
}

}  // namespace postvane

namespace postvane {

void CopyNumbers::forget(const std::string& oPath) {
  recent_.erase(oPath);
  older_.erase(oPath);
}

}  // namespace postvane
