/*
 * Keeps the held keys in a list ordered by last use, with a map from each key to its list node.
 * Callers report every use and drop. toLetGo changes nothing, so its answer stays held here until
 * dropped is called.
 */
#include "platform/held_folders.h"

#include <iterator>

namespace sys {

void HeldFolderOrder::used(const std::string& key) {
  if (auto it = at_.find(key); it != at_.end()) {
    // Moving the node keeps the iterator stored in at_ valid.
    recent_.splice(recent_.begin(), recent_, it->second);
    return;
  }
  recent_.push_front(key);
  at_[key] = recent_.begin();
}

void HeldFolderOrder::dropped(const std::string& key) {
  auto it = at_.find(key);
  if (it == at_.end()) return;
  recent_.erase(it->second);
  at_.erase(it);
}

void HeldFolderOrder::clear() {
  recent_.clear();
  at_.clear();
}

bool HeldFolderOrder::isAtOrBelow(const std::string& held, const std::string& folder) {
  return held.size() >= folder.size() && held.compare(0, folder.size(), folder) == 0 &&
         (held.size() == folder.size() || held[folder.size()] == '/');
}

std::optional<std::string> HeldFolderOrder::toLetGo(const std::string& key,
                                                    std::size_t capacity) const {
  // A full set has no room: five held at capacity 5 means one must go.
  if (at_.size() < capacity) return std::nullopt;
  auto second = recent_.size() < 2 ? recent_.end() : std::next(recent_.begin());
  for (auto held = recent_.rbegin(); held != recent_.rend(); ++held) {
    bool ownEntry = isOwnEntry(*held);
    bool onTheWay = isAtOrBelow(key, *held);
    bool recent = *held == recent_.front() || (second != recent_.end() && *held == *second);
    if (!ownEntry && !onTheWay && !recent) return *held;
  }
  return std::nullopt;
}

}  // namespace sys
