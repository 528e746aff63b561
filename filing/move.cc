#include "filing/move.h"

#include "activity_log/log.h"
#include "filing/folder.h"
#include "platform/system.h"

namespace postvane {

namespace {

bool stays(Run& run, const std::string& AslName) {
  return run.sys.files.query(AslName) != sys::Presence::notFound;
}

// Each copy is removed only while its name still names the very file that
// was written; one that cannot be taken back would stand beside the copy
// that the next run makes, so the user is told.
void takeBack(Run& run, Message& message) {
  for (const Message::NamedCopy& named : message.copies) {
    const std::unique_ptr<sys::CopyFile>& copy = named.file;
    sys::Error failed = copy->takeBack();
    if (!failed) {
      bLog(run, "Copy Taken Back: " + copy->path() + "\r\n");
      run.numbers.forget(named.oPath);
      continue;
    }
    check(run, failed);
    run.sys.console.writeStderr("postvane: " + copy->path() + " could not be taken back (" +
                                failed.systemMessage() + "); the next run files " + message.name +
                                " again beside it\n");
  }
  message.copies.clear();
}

// A message changed while it was filed is not the one its copies hold.
void changedWhileFiled(Run& run, Message& message, const sys::Error& look) {
  check(run, look);
  takeBack(run, message);
  if (!stays(run, message.name)) return;
  (look.kind() == sys::Failure::changed ? run.changed : run.kept).add(reasonOf(look));
}

void makeBackupFolderIfMissing(Run& run, Message& message) {
  if (run.sys.files.query(run.mFld) != sys::Presence::notFound) return;
  sys::Error failure;
  makeFolder(run, run.mFld, &failure);
  if (failure && message.failure.empty()) message.failure = reasonOf(failure);
  bLog(run, "Make Backup Folder: " + run.mFld + "\r\n");
}

}  // namespace

void keepBack(Run& run, Message& message, const std::string& reason) {
  takeBack(run, message);
  if (stays(run, message.name)) run.kept.add(reason);
}

void mMove(Run& run, Message& message) {
  const std::string& AslName = message.name;
  makeBackupFolderIfMissing(run, message);
  std::string fPath = run.mFld + "/" + AslName;
  sys::SystemFailure why;
  sys::Presence presence = run.sys.files.query(fPath, &why);
  if (presence != sys::Presence::notFound) {
    // A name taken meanwhile is the normal way to stay; a look that failed
    // would leave "see Postvane.log" without an answer.
    if (presence == sys::Presence::unknown) checkLook(run, fPath, why);
    message.file->close();
    std::string reason =
        presence == sys::Presence::unknown ? fPath + ": " + why.message : fPath + ": already there";
    return keepBack(run, message, message.failure.empty() ? reason : message.failure);
  }
  sys::Error look = message.file->unchanged();
  message.file->close();
  if (look) return changedWhileFiled(run, message, look);
  sys::Error refused = run.sys.files.moveMessage(*message.file, fPath);
  check(run, refused);
  // The plain rename was made; the link path leaves the file that was read
  // in the backup folder even when a newer file took its old name.
  bool made =
      !refused || refused.kind() == sys::Failure::unguarded || message.file->standsAt(fPath);
  bLog(run, "File Moved: " + AslName + "\r\n");
  if (!made) {
    if (message.failure.empty()) message.failure = reasonOf(refused);
    return keepBack(run, message, message.failure);
  }
  message.copies.clear();
  // A newer file that took the name meanwhile stays, its message filed.
  if (refused && refused.kind() != sys::Failure::unguarded && stays(run, AslName)) {
    run.changed.add(reasonOf(refused));
  }
  if (!message.refusedName.empty()) run.refused.add(message.refusedName);
}

}  // namespace postvane
