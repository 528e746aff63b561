// Scratch folders on the real file system: made fresh for a test and
// removed with their content afterwards. Free of the end-to-end harness, so
// unit tests use them without the built program.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace support {

// Every entry below a folder, by relative path: a file maps to its bytes, a
// folder to "<dir>", a FIFO to "<fifo>", a symbolic link to "-> " + its
// target.
using Tree = std::map<std::string, std::string>;

// Where scratch folders are made: $TMPDIR, or /tmp.
std::string scratchBase();

// A fresh folder, removed with its content when the object goes away.
class Scratch {
 public:
  Scratch();
  // A fresh folder inside `parent`, for tests that watch what lies beside
  // the working folder.
  explicit Scratch(const std::string& parent);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  void makeDir(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Hands the whole scratch tree to a user, for runs as that user.
  void giveTo(uid_t uid, gid_t gid) const;

  Tree tree() const;
  // The tree without Postvane.log, which tests compare on its own.
  Tree files() const {
    Tree entries = tree();
    entries.erase("Postvane.log");
    return entries;
  }

 private:
  std::string path_;
};

}  // namespace support
