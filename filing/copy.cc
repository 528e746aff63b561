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

// Notes a failure of the message's road: a name that the file system
// refuses is the one failure with which the message is still filed.
void noteFailure(Message& message, const sys::Error& failure, bool nameRefused) {
  std::string& first = nameRefused ? message.refusedName : message.failure;
  if (first.empty()) first = reasonOf(failure);
}

bool refusesName(const sys::Error& error) {
  return error && error.kind() == sys::Failure::nameRefused;
}

void makeRootIfMissing(Run& run, Message& message) {
  if (run.sys.files.query(run.mPlc) != sys::Presence::notFound) return;
  sys::Error failure;
  makeFolder(run, run.mPlc, &failure);
  if (failure) noteFailure(message, failure, false);
  bLog(run, "Make Root Folder: " + run.mPlc + "\r\n");
}

// Only a folder that was made is announced and counted: one that could not
// be made is logged as such, and is looked for again by the next copy.
// Whether the file system refuses the folder's name, found by its query or
// its creation, so that its copy would fail on every run.
bool makeAddressFolderIfMissing(Run& run, Message& message, const std::string& address) {
  std::string folder = run.mPlc + "/" + address;
  sys::SystemFailure why;
  sys::Presence presence = run.sys.files.query(folder, &why);
  if (presence == sys::Presence::unknown) {
    run.reportUnusedFolder(run.mPlc, kNoCopy);
    return why.kind == sys::Failure::nameRefused;
  }
  // An empty address names the sorting root itself, which is no address
  // folder: found missing here (its own look failed), it is left to the
  // copy's creation to fail and say so.
  if (presence != sys::Presence::notFound || address.empty()) return false;
  sys::Error failure;
  bool made = makeFolder(run, folder, &failure);
  if (made) run.sys.console.writeStderr(emailLine(address, run.stderrIsTerminal));
  bLog(run, "Make Folder: " + address + "\r\n");
  if (made) ++run.FldCnt;
  if (failure && !refusesName(failure)) noteFailure(message, failure, false);
  return refusesName(failure);
}

// Names found taken, one after the other, before the copy gives up: a
// system that calls every name taken would otherwise keep the run searching
// for ever.
constexpr int kMostTaken = 64;

// Creates the copy, writes the message into it and names it, with the
// lowest number from where this path's numbering stopped whose name is not
// taken: a taken name, found at the creation or at the naming, is passed
// over, so an existing file is never opened, let alone replaced. `named`
// says whether the copy got its name `fPath`.
sys::Error writeCopy(Run& run, const Message& message, const std::string& oPath, std::string& fPath,
                     std::unique_ptr<sys::CopyFile>& out, bool& named) {
  named = false;
  std::int64_t i = run.numbers.resumeAt(oPath);
  sys::Error error;
  for (int taken = 1;; ++taken, ++i) {
    fPath = copyName(oPath, i);
    out = run.sys.files.createNew(fPath, message.file.get(), error);
    if (!error || error.kind() != sys::Failure::exists || taken == kMostTaken) break;
  }
  // What the copy's making has to tell (a volume that keeps no download
  // marks) goes through the run's console.
  if (!error && !out->notice().empty()) run.sys.console.writeStderr(out->notice());
  if (!error) error = message.file->copyInto(*out);
  if (error) return error;
  for (int taken = 1;; ++taken, ++i) {
    fPath = copyName(oPath, i);
    error = out->nameAs(fPath);
    if (!error || error.kind() != sys::Failure::exists || taken == kMostTaken) break;
  }
  if (error) return error;
  named = true;
  run.numbers.chose(oPath, i);
  return {};
}

// The failure of a copy that got no name is told of the name it would have
// had, the lowest free one; a failure of another path is left as it is.
sys::Error toldOfFreeName(Run& run, const sys::Error& error, const std::string& oPath,
                          std::string& fPath) {
  const std::string tried = fPath;
  fPath = copyName(oPath, firstFree(run, oPath, run.numbers.resumeAt(oPath)));
  const std::string& text = error.message();
  std::size_t space = text.find(' ');
  if (space == std::string::npos || text.compare(space + 1, tried.size() + 2, tried + ": ") != 0) {
    return error;
  }
  return sys::Error::fileOp(text.substr(0, space), fPath, error.failure());
}

// A message that cannot be opened, and a folder named like one, have
// nothing to copy: no copy is made, and the line names the copy that the
// attempt was for.
void copyNothing(Run& run, const Message& message, const std::string& oPath) {
  bLog(run, "File Copied: " + message.name + " To: " +
                copyName(oPath, firstFree(run, oPath, run.numbers.resumeAt(oPath))) + "\r\n");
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

void mProc(Run& run, Message& message, const std::string& FileDate, const std::string& FolName) {
  if (FolName.empty() || FolName.find("undisclosed") != std::string::npos) return;
  std::string address = cleanAddress(FolName);
  std::string oPath = run.mPlc + "/" + address + "/" + FileDate;
  check(run, message.openError);
  if (!message.file) return copyNothing(run, message, oPath);
  makeRootIfMissing(run, message);
  bool folderRefused = makeAddressFolderIfMissing(run, message, address);
  if (message.file->isFolder()) {
    char byte;
    std::size_t got = 0;
    check(run, message.file->readAt(0, &byte, 1, got));
    return copyNothing(run, message, oPath);
  }
  std::string fPath;
  std::unique_ptr<sys::CopyFile> out;
  bool named = false;
  sys::Error error = writeCopy(run, message, oPath, fPath, out, named);
  if (named) {
    error = out->close();
    message.copies.push_back({std::move(out), oPath});
  } else if (error) {
    out.reset();
    // A name found taken keeps the name it was found at.
    if (error.kind() != sys::Failure::exists) error = toldOfFreeName(run, error, oPath, fPath);
  }
  check(run, error);
  if (error) {
    // A link at the address folder is told by its error block alone.
    if (!named) run.reportUnusedFolder(run.mPlc + "/" + address, kNoCopy, false);
    noteFailure(message, error, folderRefused || refusesName(error));
  }
  bLog(run, "File Copied: " + message.name + " To: " + fPath + "\r\n");
}

}  // namespace postvane
