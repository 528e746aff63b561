// One run over the working directory: the banner, the two dated folder
// names, the sorted listing, each new message's road, and the totals.
#include "sweep/sweep.h"

#include <optional>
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
#include "sweep/run_lock.h"
#include "sweep/workplace.h"

namespace postvane {

namespace {

bool isMessageName(std::string_view fName) {
  return fName.size() >= 4 && fName.substr(fName.size() - 4) == ".eml";
}

// "x.EML", "x.Eml": not a message, but likely meant as one.
bool endsInAnotherCase(std::string_view name) {
  if (name.size() < 4 || isMessageName(name)) return false;
  std::string ending(name.substr(name.size() - 4));
  for (char& c : ending) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return ending == ".eml";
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
// under both names, one file; this run then finishes that move. A look at
// the backup path that fails there is the backup test's failed look.
bool finishedInterruptedMove(Run& run, const std::string& fName, const std::string& fPath,
                             bool& lookFailed) {
  bool finished = false;
  sys::Error error = run.sys.files.finishMove(fName, fPath, finished);
  lookFailed = error && error.message().starts_with("stat ");
  if (lookFailed) {
    reportFailedLook(run, fPath, error.failure());
    return false;
  }
  check(run, error);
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
  bool lookFailed = false;
  if (presence == sys::Presence::unknown) {
    reportFailedLook(run, fPath, why);
  } else if (finishedInterruptedMove(run, fName, fPath, lookFailed)) {
    return Backup::moveFinished;
  } else if (!lookFailed) {
    ++run.FiledCnt;
  }
  return Backup::present;
}

// The message is opened once for its reading and both copies, and closed
// before the move: on Windows an open file cannot be renamed. It is filed
// whole or not at all: a message that could not be opened has no copies,
// and one whose copy failed has its copies taken back; neither is moved,
// so that the next run files it from the start.
void handleMessage(Run& run, const std::string& fName) {
  Message message{fName, nullptr, {}, {}, {}, {}};
  message.file = run.sys.files.openRead(fName, message.openError);
  MessageFacts facts = fRead(run, message);
  mProc(run, message, facts.fDate + "-R", facts.fTo);
  mProc(run, message, facts.fDate + "-S", facts.fFrom);
  ++run.MovCnt;
  if (message.openError.kind() == sys::Failure::inUse) {
    // Another program holds it: the next run files it once it is let go.
    run.inUse.add(reasonOf(message.openError));
  } else if (!message.file) {
    keepBack(run, message, reasonOf(message.openError));
  } else if (!message.failure.empty()) {
    message.file->close();
    keepBack(run, message, message.failure);
  } else {
    mMove(run, message);
  }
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

// What the listing held beside the entries a run handles, told at its end.
struct Listing {
  bool listed = true;
  std::size_t messages = 0;
  std::size_t otherCase = 0;  // names ending in .EML or another case
};

Listing countMessages(const sys::NameList& files) {
  Listing listing;
  for (std::size_t i = 0; i < files.size(); ++i) {
    listing.messages += isMessageName(files[i]) ? 1 : 0;
    listing.otherCase += endsInAnotherCase(files[i]) ? 1 : 0;
  }
  return listing;
}

// Each message is handled whole; a stop request is looked at only between
// two of them, so that the log names every copy the run made.
void sweepListing(Run& run, const sys::NameList& files, std::size_t messages,
                  ProgressConsole& progress) {
  std::size_t handled = 0;
  progress.begin(messages);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!isMessageName(files[i])) continue;
    if (run.sys.clock.stopRequested()) {
      run.notHandled = messages - handled;
      break;
    }
    // Before anything else is done with it, so that another's message is
    // neither read nor waited for (its owner may hold a lease on it).
    if (run.sys.files.mayMove(std::string(files[i]))) {
      sweepMessage(run, files[i]);
    } else {
      ++run.LeftCnt;
    }
    ++handled;
    progress.advance();
  }
  progress.end();
}

// Where a run found nothing to file, the user learns where it looked; and
// names that were surely meant as messages are not passed over unsaid.
void tellWhatWasPassedOver(Run& run, const Listing& listing, std::string_view where) {
  std::string text;
  if (listing.listed && listing.messages == 0) text = "no .eml message in " + std::string(where);
  if (listing.otherCase > 0) {
    text += (text.empty() ? "" : "; ") + std::to_string(listing.otherCase) +
            " name(s) ending in .EML or another case passed over";
  }
  if (!text.empty()) run.sys.console.writeStderr("postvane: " + text + "\n");
}

// One end line for a kind of hole: its count, what became of the
// messages, the first reason, and the log where it was written.
void tellHoles(Run& run, std::int32_t count, const std::string& what, const std::string& reason) {
  if (count == 0) return;
  std::string line = "postvane: " + std::to_string(count) + " message(s) " + what;
  if (!reason.empty()) line += " (" + reason + ")";
  if (!run.logFailureReported) line += "; see " + std::string(lName);
  run.sys.console.writeStderr(line + "\n");
}

void finish(Run& run, const Listing& listing, std::string_view where) {
  run.sys.console.writeStderr("\nFinished: " + std::to_string(run.MovCnt) + " Email Moved!\n");
  // The summary counts those messages too, so without these lines a run
  // that left mail behind or filed it with a hole would read as a success.
  tellHoles(run, run.kept.count, "could not be filed and stay in this folder",
            run.kept.firstReason);
  tellHoles(run, run.inUse.count,
            "are in use by another program and stay in this folder for the next run",
            run.inUse.firstReason);
  tellHoles(run, run.changed.count, "changed while they were filed and stay in this folder",
            run.changed.firstReason);
  tellHoles(run, run.refused.count, "were filed without a copy whose name the file system refuses",
            run.refused.firstReason);
  // Those are counted in no total, and the log alone would not show them.
  tellHoles(run, run.FiledCnt, "were already in " + run.mFld + " and stay in this folder", "");
  // The log does not name them, so this line is all the user learns.
  if (run.LeftCnt > 0) {
    run.sys.console.writeStderr("postvane: " + std::to_string(run.LeftCnt) +
                                " message(s) of other users were left alone: in a folder with "
                                "the sticky bit only their owner, the folder's owner or root may "
                                "move them\n");
  }
  if (run.notHandled > 0) {
    run.sys.console.writeStderr(
        "postvane: stopped on request; " + std::to_string(run.notHandled) +
        " message(s) not handled yet stay in this folder for a later run\n");
  }
  tellWhatWasPassedOver(run, listing, where);
  bLog(run, "\r\nAll Folder Created: " + std::to_string(run.FldCnt));
  bLog(run, "\r\nAll Emails Moved: " + std::to_string(run.MovCnt) + "\r\n");
  bLog(run, "\r\nFinished at " + sys::dateTimeText(run.sys.clock.localNow()) + "\r\n\r\n\r\n");
}

}  // namespace

int sweep(sys::System system, std::string_view where) {
  ProgressConsole progress(system.console, system.clock);
  return sweep({system.files, progress, system.clock}, progress, where);
}

// The folder is locked once the run has entered it and before anything of
// the run is written, the start banner included: a run kept out leaves no
// trace but its line.
int sweep(sys::System system, ProgressConsole& progress, std::string_view where) {
  RunLock lock(system);
  if (lock.keptOut()) return kFolderBusyStatus;
  Run run(system);
  bLog(run, "\r\n===\r\nExecuting at " + sys::dateTimeText(system.clock.localNow()) + "\r\n");
  run.mFld = "~MovedEmails " + sys::dateText(system.clock.localNow());
  run.mPlc = "AllMails " + sys::dateText(system.clock.localNow());
  // The whole listing is taken and sorted before the first entry is
  // handled, so the run's own folders and moves cannot change it.
  sys::NameList files;
  sys::Error failedListing = system.files.listFolder("./", files);
  if (failedListing) reportUnlistable(run, failedListing);
  files.sortBytewise();
  Listing listing = countMessages(files);
  listing.listed = !failedListing;
  sweepListing(run, files, listing.messages, progress);
  finish(run, listing, where);
  system.files.releaseFolders();
  return 0;
}

namespace {

// The one place where a run enters its folder: the named one, or the
// working folder as it is. Gives the folder as the user is told of it, or
// the line that refuses the run.
struct Entered {
  std::string where;
  std::optional<std::string> refusal;
};

Entered enterRunFolder(Workplace& place, const std::optional<std::string>& folder) {
  if (folder) {
    if (sys::Error entering = place.enter(*folder)) {
      return {"", unusableFolderText(*folder, entering.systemMessage())};
    }
  }
  std::optional<std::string> path = place.absolutePath();
  std::string where = path ? *path : folder.value_or(".");
  return {where, wrongFolderText(where, place.separators())};
}

// Below the dry run, so that the log text it shows on standard output
// clears the line too. Its last line tells it from a real run; a dry run
// kept out by a real one has said why already, and ran no further.
int dryRun(sys::System system, std::string_view where) {
  ProgressConsole progress(system.console, system.clock);
  sys::DryRunFiles dryRun(system.files, progress);
  int status = sweep({dryRun, progress, system.clock}, progress, where);
  if (status == 0) progress.writeStderr("postvane: this was a dry run; nothing was changed\n");
  return status;
}

}  // namespace

int command(sys::System system, std::span<const std::string_view> args, Workplace& place) {
  Invocation invocation = readArguments(args);
  switch (invocation.request) {
    case Request::run:
    case Request::dryRun: {
      Entered entered = enterRunFolder(place, invocation.folder);
      if (entered.refusal) {
        system.console.writeStderr(*entered.refusal);
        return 2;
      }
      if (invocation.request == Request::run) return sweep(system, entered.where);
      return dryRun(system, entered.where);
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

int command(sys::System system, std::span<const std::string_view> args) {
  Workplace processFolder;
  return command(system, args, processFolder);
}

}  // namespace postvane
