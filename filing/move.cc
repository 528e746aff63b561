#include "filing/move.h"

#include "activity_log/log.h"
#include "filing/folder.h"
#include "platform/system.h"

namespace postvane {

// A message still in the working folder after its move was refused or
// passed over is counted, so that the run's end does not read as if all
// had gone well; one that went away meanwhile is not.
void countIfItStays(Run& run, const std::string& AslName) {
  if (run.sys.files.query(AslName) != sys::Presence::notFound) ++run.StayCnt;
}

void mMove(Run& run, const std::string& AslName) {
  if (run.sys.files.query(run.mFld) == sys::Presence::notFound) {
    makeFolder(run, run.mFld);
    bLog(run, "Make Backup Folder: " + run.mFld + "\r\n");
  }
  std::string fPath = run.mFld + "/" + AslName;
  sys::SystemFailure why;
  sys::Presence presence = run.sys.files.query(fPath, &why);
  if (presence != sys::Presence::notFound) {
    // A name taken meanwhile is the normal way to stay; a look that failed
    // would leave "see Postvane.log" without an answer.
    if (presence == sys::Presence::unknown) checkLook(run, fPath, why);
    countIfItStays(run, AslName);
    return;
  }
  sys::Error refused = run.sys.files.renameNoReplace(AslName, fPath);
  check(run, refused);
  if (refused) countIfItStays(run, AslName);
  bLog(run, "File Moved: " + AslName + "\r\n");
}

}  // namespace postvane
