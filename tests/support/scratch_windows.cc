// Scratch folders on the real file system, for the Windows build of the
// unit tests.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/scratch.h"

namespace support {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("scratch: " + what);
}

// Names are UTF-8 on both sides; the narrow file API of Windows would read
// them in the ANSI code page.
fs::path pathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path) {
  // The generic form uses "/" on Windows too, so the keys of a tree read "a/b", as in the POSIX
  // build.
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// The iterator descends by itself, so each key is worked out from the full path by taking `root`
// off.
void collect(const fs::path& root, Tree& into) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = utf8Of(fs::relative(entry.path(), root));
    if (entry.is_directory()) {
      into[relative] = "<dir>";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      into[relative] = bytes.str();
    }
  }
}

}  // namespace

std::string scratchBase() {
  return utf8Of(fs::temp_directory_path());
}

Scratch::Scratch() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("postvane-test-" + std::to_string(seed()));
    std::error_code error;
    // create_directory returns false when the folder already exists, so a name that is taken
    // leaves path_ empty and the loop draws another number. Only a folder made here is adopted,
    // and so later removed.
    if (fs::create_directory(candidate, error)) path_ = utf8Of(candidate);
  }
  if (path_.empty()) fail("no scratch folder could be made");
}

Scratch::~Scratch() {
  // With an error code remove_all reports a failure instead of throwing it, which in a destructor
  // would end the program.
  std::error_code ignored;
  fs::remove_all(pathOf(path_), ignored);
}

void Scratch::write(const std::string& relative, const std::string& bytes) const {
  // Without binary mode Windows would turn each "\n" into CR LF, and the file would not hold the
  // bytes given.
  std::ofstream out(pathOf(at(relative)), std::ios::binary | std::ios::trunc);
  if (!out) fail("write " + at(relative));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Scratch::read(const std::string& relative) const {
  std::ifstream in(pathOf(at(relative)), std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

void Scratch::makeDir(const std::string& relative) const {
  // A folder that already exists counts as a failure, as with POSIX mkdir.
  if (!fs::create_directory(pathOf(at(relative)))) fail("mkdir " + at(relative));
}

bool Scratch::exists(const std::string& relative) const {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling one still exists; a missing path gives
  // false without throwing.
  return fs::exists(fs::symlink_status(pathOf(at(relative)), error));
}

// Does nothing here: the tree keeps its owner, whatever ids are passed.
void Scratch::giveTo(uid_t, gid_t) const {}

Tree Scratch::tree() const {
  Tree entries;
  collect(pathOf(path_), entries);
  return entries;
}

}  // namespace support
