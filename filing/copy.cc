#include "filing/copy.h"

#include <cstdint>

#include "activity_log/log.h"
#include "filing/folder.h"
#include "headers/text.h"
#include "platform/system.h"
#include "platform/text.h"

namespace postvane {

namespace {

// How a note on a folder of the sorting root that the run does not use ends.
constexpr std::string_view kNoCopy = "no copy was made in it";

// The characters taken out of an address before it names a folder.
constexpr std::string_view chs = "=+\\/!&':;,\"?<";

// `oPath` is a copy's path without its number and extension:
// <sorting root>/<address>/<date stamp and side>.
std::string copyName(const std::string& oPath, std::int64_t i) {
  if (i == 0) return oPath + ".eml";
  return oPath + "-" + std::to_string(i) + ".eml";
}

// The lowest number from `from` up whose name is not taken; 0 is the plain
// name. Any failed query ends the search, not only "not found".
std::int64_t firstFree(Run& run, const std::string& oPath, std::int64_t from) {
  std::int64_t i = from;
  while (run.sys.files.query(copyName(oPath, i)) == sys::Presence::exists) ++i;
  return i;
}

void makeRootIfMissing(Run& run) {
  if (run.sys.files.query(run.mPlc) != sys::Presence::notFound) return;
  makeFolder(run, run.mPlc);
  bLog(run, "Make Root Folder: " + run.mPlc + "\r\n");
}

// Only a folder that was made is announced and counted: one that could not
// be made is logged as such, and is looked for again by the next copy.
void makeAddressFolderIfMissing(Run& run, const std::string& address) {
  std::string folder = run.mPlc + "/" + address;
  sys::Presence presence = run.sys.files.query(folder);
  if (presence == sys::Presence::unknown) run.reportUnusedFolder(run.mPlc, kNoCopy);
  // An empty address names the sorting root itself, which is no address
  // folder: found missing here (its own look failed), it is left to the
  // copy's creation to fail and say so.
  if (presence != sys::Presence::notFound || address.empty()) return;
  bool made = makeFolder(run, folder);
  if (made) run.sys.console.writeStderr(emailLine(address, run.stderrIsTerminal));
  bLog(run, "Make Folder: " + address + "\r\n");
  if (made) ++run.FldCnt;
}

// Names found free and then taken at their creation, one after the other,
// before the copy gives up: a system that calls every name taken while its
// queries find them free would otherwise keep the run searching for ever.
constexpr int kMostTakenAtCreation = 64;

// Creates the copy under the lowest free name. A name that was free when
// queried but taken when created (another process) is passed over, so an
// existing file is never opened, let alone truncated.
std::unique_ptr<sys::CopyFile> createCopy(Run& run, const sys::MessageFile& message,
                                          const std::string& oPath, std::string& fPath,
                                          sys::Error& error) {
  std::int64_t i = firstFree(run, oPath, run.numbers.resumeAt(oPath));
  for (int taken = 1;; ++taken) {
    fPath = copyName(oPath, i);
    std::unique_ptr<sys::CopyFile> out = run.sys.files.createNew(fPath, &message, error);
    if (!error || error.kind() != sys::Failure::exists || taken == kMostTakenAtCreation) {
      if (!error) run.numbers.chose(oPath, i);
      return out;
    }
    i = firstFree(run, oPath, i + 1);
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
  line += toTerminal ? sys::terminalSafe(address, false) : std::string(address);
  return line + "\n";
}

void mProc(Run& run, const Message& message, const std::string& FileDate,
           const std::string& FolName) {
  if (FolName.empty() || FolName.find("undisclosed") != std::string::npos) return;
  std::string address = cleanAddress(FolName);
  makeRootIfMissing(run);
  makeAddressFolderIfMissing(run, address);
  std::string oPath = run.mPlc + "/" + address + "/" + FileDate;

  check(run, message.openError);
  if (!message.file) {
    // Nothing could be read into a copy: none is made, and the line names
    // the copy that the attempt was for.
    bLog(run, "File Copied: " + message.name + " To: " +
                  copyName(oPath, firstFree(run, oPath, run.numbers.resumeAt(oPath))) + "\r\n");
    return;
  }
  std::string fPath;
  sys::Error outError;
  std::unique_ptr<sys::CopyFile> out = createCopy(run, *message.file, oPath, fPath, outError);
  check(run, outError);
  // A link at the address folder is told by its error block alone.
  if (outError) run.reportUnusedFolder(run.mPlc + "/" + address, kNoCopy, false);
  if (out && !out->notice().empty()) run.sys.console.writeStderr(out->notice());
  if (out) check(run, message.file->copyInto(*out));
  bLog(run, "File Copied: " + message.name + " To: " + fPath + "\r\n");
}

}  // namespace postvane
