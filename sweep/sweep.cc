// One run over the working directory: the banner, the two dated folder
// names, the sorted listing, each new message's road, and the totals.
#include "sweep/sweep.h"

#include <string>
#include <string_view>

#include "activity_log/log.h"
#include "filing/copy.h"
#include "filing/move.h"
#include "headers/reader.h"
#include "platform/dry_run/dry_run_files.h"
#include "platform/text.h"
#include "run/run.h"
#include "sweep/arguments.h"
#include "sweep/progress.h"

namespace postvane {

namespace {

bool isMessageName(std::string_view fName) {
  return fName.size() >= 4 && fName.substr(fName.size() - 4) == ".eml";
}

// A look into the backup folder that failed keeps the message from being
// handled: the log says why, and standard error once, as the same reason
// usually holds every message back. A link, or another user's folder, is
// told as such.
void reportFailedLook(Run& run, const std::string& fPath, const sys::SystemFailure& why) {
  checkLook(run, fPath, why);
  if (run.reportUnusedFolder(run.mFld, "no message was filed")) return;
  if (run.backupLookReported) return;
  run.backupLookReported = true;
  run.sys.console.writeStderr("postvane: cannot look into " + run.mFld + ": " + why.message + "\n");
}

// A run cut short between a move's link and its removal leaves the message
// under both names, one file; this run then finishes that move.
bool finishedInterruptedMove(Run& run, const std::string& fName, const std::string& fPath) {
  bool finished = false;
  check(run, run.sys.files.finishMove(fName, fPath, finished));
  if (!finished) return false;
  bLog(run, "File Moved: " + fName + "\r\n");
  ++run.MovCnt;
  return true;
}

enum class Backup { absent, present, moveFinished };

// Only "not found" makes a message new: any other failure to look at the
// backup path is treated as present, so a message is never handled twice.
Backup backupTest(Run& run, const std::string& fName) {
  std::string fPath = run.mFld + "/" + fName;
  sys::SystemFailure why;
  sys::Presence presence = run.sys.files.query(fPath, &why);
  if (presence == sys::Presence::notFound) return Backup::absent;
  if (presence == sys::Presence::unknown) {
    reportFailedLook(run, fPath, why);
  } else if (finishedInterruptedMove(run, fName, fPath)) {
    return Backup::moveFinished;
  } else {
    ++run.FiledCnt;
  }
  return Backup::present;
}

// The message is opened once for its reading and both copies, and closed
// before the move: on Windows an open file cannot be renamed. A message
// that could not be opened has no copies and is not moved, so that the next
// run files it once it can be read.
void handleMessage(Run& run, const std::string& fName) {
  Message message{fName, nullptr, {}};
  message.file = run.sys.files.openRead(fName, message.openError);
  MessageFacts facts = fRead(run, message);
  mProc(run, message, facts.fDate + "-R", facts.fTo);
  mProc(run, message, facts.fDate + "-S", facts.fFrom);
  bool opened = message.file != nullptr;
  message.file.reset();
  if (opened) {
    mMove(run, fName);
  } else {
    countIfItStays(run, fName);
  }
  ++run.MovCnt;
}

void sweepMessage(Run& run, std::string_view entry) {
  std::string fName(entry);
  bLog(run, "Get File: " + fName + "\r\n");
  Backup backup = backupTest(run, fName);
  if (backup == Backup::moveFinished) return;
  if (backup == Backup::present) {
    bLog(run, "Aborted Because Exists!\r\n");
    return;
  }
  handleMessage(run, fName);
}

// The run stays an empty run, as if the folder held nothing, but the user
// learns why.
void reportUnlistable(Run& run, const sys::Error& listing) {
  check(run, listing);
  run.sys.console.writeStderr("postvane: cannot list the folder: " + listing.systemMessage() +
                              "\n");
}

std::size_t countMessages(const sys::NameList& files) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < files.size(); ++i) count += isMessageName(files[i]) ? 1 : 0;
  return count;
}

// Each message is handled whole; a stop request is looked at only between
// two of them, so that the log names every copy the run made.
void sweepListing(Run& run, const sys::NameList& files, ProgressConsole& progress) {
  std::size_t messages = countMessages(files), handled = 0;
  progress.begin(messages);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!isMessageName(files[i])) continue;
    if (run.sys.clock.stopRequested()) {
      run.notHandled = messages - handled;
      break;
    }
    sweepMessage(run, files[i]);
    ++handled;
    progress.advance();
  }
  progress.end();
}

void finish(Run& run) {
  run.sys.console.writeStderr("\nFinished: " + std::to_string(run.MovCnt) + " Email Moved!\n");
  // The summary counts those messages too, so without this line a run
  // that left mail behind would read as a success.
  if (run.StayCnt > 0) {
    run.sys.console.writeStderr("postvane: " + std::to_string(run.StayCnt) +
                                " message(s) could not be moved and stay in this folder; see " +
                                std::string(lName) + "\n");
  }
  // Those are counted in no total, and the log alone would not show them.
  if (run.FiledCnt > 0) {
    run.sys.console.writeStderr("postvane: " + std::to_string(run.FiledCnt) +
                                " message(s) were already in " + run.mFld +
                                " and stay in this folder; see " + std::string(lName) + "\n");
  }
  if (run.notHandled > 0) {
    run.sys.console.writeStderr(
        "postvane: stopped on request; " + std::to_string(run.notHandled) +
        " message(s) not handled yet stay in this folder for a later run\n");
  }
  bLog(run, "\r\nAll Folder Created: " + std::to_string(run.FldCnt));
  bLog(run, "\r\nAll Emails Moved: " + std::to_string(run.MovCnt) + "\r\n");
  bLog(run, "\r\nFinished at " + sys::dateTimeText(run.sys.clock.localNow()) + "\r\n\r\n\r\n");
}

}  // namespace

void sweep(sys::System system) {
  ProgressConsole progress(system.console, system.clock);
  sweep({system.files, progress, system.clock}, progress);
}

void sweep(sys::System system, ProgressConsole& progress) {
  Run run(system);
  bLog(run, "\r\n===\r\nExecuting at " + sys::dateTimeText(system.clock.localNow()) + "\r\n");
  run.mFld = "~MovedEmails " + sys::dateText(system.clock.localNow());
  run.mPlc = "AllMails " + sys::dateText(system.clock.localNow());
  // The whole listing is taken and sorted before the first entry is
  // handled, so the run's own folders and moves cannot change it.
  sys::NameList files;
  if (sys::Error listing = system.files.listFolder("./", files)) reportUnlistable(run, listing);
  files.sortBytewise();
  sweepListing(run, files, progress);
  finish(run);
  system.files.releaseFolders();
}

int command(sys::System system, std::span<const std::string_view> args) {
  Invocation invocation = readArguments(args);
  switch (invocation.request) {
    case Request::run:
      sweep(system);
      return 0;
    case Request::dryRun: {
      // Below the dry run, so that the log text it shows on standard output
      // clears the line too.
      ProgressConsole progress(system.console, system.clock);
      sys::DryRunFiles dryRun(system.files, progress);
      sweep({dryRun, progress, system.clock}, progress);
      return 0;
    }
    case Request::help:
      system.console.writeStdout(usageText());
      return 0;
    case Request::version:
      system.console.writeStdout(versionText());
      return 0;
    case Request::unexpected:
      break;
  }
  system.console.writeStderr(unexpectedArgumentText(invocation.unexpected));
  return 2;
}

}  // namespace postvane
