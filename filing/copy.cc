#include "filing/copy.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "activity_log/log.h"
#include "headers/text.h"
#include "platform/sys.h"
#include "sweep/run_values.h"

namespace postvane {

namespace {

constexpr std::string_view chs = "=+\\/!&':;,\"?<";

// Per copy path without extension, the number after the last name this run
// chose there. Without it the n-th copy of one stamp, side and address would
// cost n existence queries; with it the search resumes where it stopped.
// Forgetting a path is always safe: its next search starts from the plain
// name again and finds the same lowest free name, only with more queries.
class NumberMemory {
 public:
  // Where the search for `oPath` may start: 0 (the plain name) when unknown.
  std::int64_t resumeAt(const std::string& oPath) const {
    if (auto it = recent_.find(oPath); it != recent_.end()) return it->second;
    if (auto it = older_.find(oPath); it != older_.end()) return it->second;
    return 0;
  }

  // A path is remembered from its third name on: most paths get one copy,
  // or two (a message exported twice), and they would cost memory for every
  // message of a large folder while saving at most two queries each.
  void chose(const std::string& oPath, std::int64_t i) {
    if (i < 2) return;
    // Two generations bound the memory: when the recent one is full it
    // becomes the older one, dropping the paths that were not used again
    // while it filled.
    if (recent_.size() >= kGeneration && recent_.count(oPath) == 0) {
      older_ = std::move(recent_);
      recent_.clear();
    }
    recent_[oPath] = i + 1;
    older_.erase(oPath);
  }

 private:
  static constexpr std::size_t kGeneration = 4096;
  std::unordered_map<std::string, std::int64_t> recent_;
  std::unordered_map<std::string, std::int64_t> older_;
};

NumberMemory numbers;

std::string copyName(const std::string& oPath, std::int64_t i) {
  if (i == 0) return oPath + ".eml";
  return oPath + "-" + std::to_string(i) + ".eml";
}

// The lowest number from `from` up whose name is not taken; 0 is the plain
// name. Any failed query ends the search, not only "not found".
std::int64_t firstFree(const std::string& oPath, std::int64_t from) {
  std::int64_t i = from;
  while (sys::query(copyName(oPath, i)) == sys::Presence::exists) ++i;
  return i;
}

void makeRootIfMissing() {
  if (sys::query(mPlc) != sys::Presence::notFound) return;
  sys::makeDir(mPlc);
  bLog("Make Root Folder: " + mPlc + "\r\n");
}

void makeAddressFolderIfMissing(const std::string& address) {
  std::string folder = mPlc + "/" + address;
  if (sys::query(folder) != sys::Presence::notFound) return;
  sys::makeDir(folder);
  // Standard error stays what it was at the start for the whole run, so
  // one look (an ioctl) serves every folder line.
  static const bool toTerminal = sys::stderrIsTerminal();
  sys::writeStderr(emailLine(address, toTerminal));
  bLog("Make Folder: " + address + "\r\n");
  ++FldCnt;
}

// Creates the copy under the lowest free name. A name that was free when
// queried but taken when created (another process) is passed over, so an
// existing file is never opened, let alone truncated.
sys::File createCopy(const std::string& oPath, std::string& fPath, sys::Error& error) {
  std::int64_t i = firstFree(oPath, numbers.resumeAt(oPath));
  for (;;) {
    fPath = copyName(oPath, i);
    sys::File out = sys::createNew(fPath, error);
    if (!error || error.code() != EEXIST) {
      if (!error) numbers.chose(oPath, i);
      return out;
    }
    i = firstFree(oPath, i + 1);
  }
}

}  // namespace

std::string cleanAddress(std::string_view address) {
  std::string kept;
  kept.reserve(address.size());
  for (char c : address) {
    if (chs.find(c) == std::string_view::npos) kept += c;
  }
  std::string cleaned(trimSpace(kept));
  if (cleaned == "..") cleaned.clear();
  return cleaned;
}

std::string emailLine(std::string_view address, bool toTerminal) {
  std::string line = "Email: ";
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (toTerminal && (byte < 0x20 || byte == 0x7F)) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      line += escape;
    } else {
      line += c;
    }
  }
  return line + "\n";
}

void mProc(const std::string& AslName, const std::string& FileDate, const std::string& FolName) {
  if (FolName.empty() || FolName.find("undisclosed") != std::string::npos) return;
  std::string address = cleanAddress(FolName);
  makeRootIfMissing();
  makeAddressFolderIfMissing(address);
  std::string oPath = mPlc + "/" + address + "/" + FileDate;

  sys::Error inError;
  sys::File in = sys::openRead(AslName, inError);
  check(inError);
  std::string fPath;
  sys::Error outError;
  sys::File out = createCopy(oPath, fPath, outError);
  check(outError);
  check(sys::copyStream(in, AslName, out, fPath));
  bLog("File Copied: " + AslName + " To: " + fPath + "\r\n");
}

}  // namespace postvane
