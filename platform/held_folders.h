// Which folders of the run stay held (files.h): one policy for every
// system; the backends hold and let go, and ask this which.
//
// At most a capacity of folders is held at once: kMaxHeldFolders, or fewer
// where the process may open fewer files. Past it, the least recently used
// folder is let go, with every folder held below it (a folder held below
// one let go would no longer be reached through what was checked), but
// never one of the working folder's own entries (the sorting root, the
// backup folder), never one on the way to the folder about to be held, and
// never one of the two most recently used (a move's source and target). A
// folder let go is opened, and checked, again when next needed.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace sys {

inline constexpr std::size_t kMaxHeldFolders = 1024;

// The held folders by key: their paths from the working folder, "/"
// between names, no "." and no empty parts.
class HeldFolderOrder {
 public:
  // `key` is held now, or was used again: it is the most recent.
  void used(const std::string& key);
  // `key` was let go.
  void dropped(const std::string& key);
  void clear();
  std::size_t size() const { return at_.size(); }

  // The folder to let go (with those below it) so that `key` can be held
  // within `capacity`; nothing when there is room or none may go.
  std::optional<std::string> toLetGo(const std::string& key, std::size_t capacity) const;

  // Whether `key` is one of the working folder's own entries, which are
  // never let go for room, nor when the process runs out of files.
  static bool isOwnEntry(const std::string& key) { return key.find('/') == std::string::npos; }
  // Whether `held` is `folder` or below it.
  static bool isAtOrBelow(const std::string& held, const std::string& folder);

 private:
  std::list<std::string> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<std::string>::iterator> at_;
};

}  // namespace sys
