// Scratch folders on the real file system, for unit and end-to-end tests.
#include "tests/support/scratch.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

namespace {

// The reason comes from errno, so call this straight after the failed call, before another library
// call can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A missing or unreadable file gives "" just as an empty one does; exists() tells them apart.
std::string readFileOrEmpty(const std::string& path) {
  // A FIFO would wait for a writer; it holds no bytes of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return "";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Works depth first, because rmdir takes only an empty folder. lstat keeps a symbolic link from
// being followed: the link is unlinked and its target stays. Failures are passed over, as the
// destructor runs this.
void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);  // a test may have made it unreadable
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") removeTree(path + "/" + name);
      }
      ::closedir(dir);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

// `root` stays fixed while `relative` grows with each level, so keys never hold the scratch path:
// in folder "a", entry "b" is stored as "a/b".
void collect(const std::string& root, const std::string& relative, Tree& into) {
  std::string full = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(full.c_str());
  if (dir == nullptr) return;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string path = root + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    // The type comes from lstat, so a link to a folder is recorded as a link and not entered,
    // which also rules out endless loops.
    if (S_ISDIR(st.st_mode)) {
      into[rel] = "<dir>";
      collect(root, rel, into);
    } else if (S_ISFIFO(st.st_mode)) {
      into[rel] = "<fifo>";
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      // readlink adds no terminating zero, so the length must come from n; a failed call (-1)
      // leaves just "-> ".
      into[rel] = "-> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else {
      into[rel] = readFileOrEmpty(path);
    }
  }
  ::closedir(dir);
}

// lchown changes a link itself, not the file it points to, which may lie outside the tree.
void chownTree(const std::string& path, uid_t uid, gid_t gid) {
  if (::lchown(path.c_str(), uid, gid) != 0) fail("lchown " + path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") chownTree(path + "/" + name, uid, gid);
    }
    ::closedir(dir);
  }
}

}  // namespace

std::string scratchBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made directly under "/".
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

Scratch::Scratch() : Scratch(scratchBase()) {}

Scratch::Scratch(const std::string& parent) {
  std::string pattern = parent + "/postvane-e2e-XXXXXX";
  // mkdtemp writes the chosen name over the six X's in place, so `pattern` must be writable and
  // holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
  // mkdtemp makes the folder with mode 0700; 0755 lets other users enter and list it too.
  if (::chmod(path_.c_str(), 0755) != 0) fail("chmod " + path_);
}

Scratch::~Scratch() {
  removeTree(path_);
}

void Scratch::write(const std::string& relative, const std::string& bytes) const {
  // Creates or replaces the file, but not its parent folders; call makeDir for those first.
  std::ofstream out(at(relative), std::ios::binary | std::ios::trunc);
  if (!out) fail("write " + at(relative));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch::read(const std::string& relative) const {
  return readFileOrEmpty(at(relative));
}

void Scratch::makeDir(const std::string& relative) const {
  if (::mkdir(at(relative).c_str(), 0755) != 0) fail("mkdir " + at(relative));
}

bool Scratch::exists(const std::string& relative) const {
  struct stat st;
  // lstat makes a dangling symbolic link count as existing.
  return ::lstat(at(relative).c_str(), &st) == 0;
}

void Scratch::giveTo(uid_t uid, gid_t gid) const {
  chownTree(path_, uid, gid);
}

Tree Scratch::tree() const {
  Tree entries;
  // The empty relative path starts at the scratch folder, which gets no entry itself.
  collect(path_, "", entries);
  return entries;
}

}  // namespace support
