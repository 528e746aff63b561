#include "filing/move.h"

#include "activity_log/log.h"
#include "platform/system.h"

namespace postvane {

void mMove(Run& run, const std::string& AslName) {
  if (run.sys.query(run.mFld) == sys::Presence::notFound) {
    run.sys.makeDir(run.mFld);
    bLog(run, "Make Backup Folder: " + run.mFld + "\r\n");
  }
  std::string fPath = run.mFld + "/" + AslName;
  if (run.sys.query(fPath) != sys::Presence::notFound) return;
  sys::Error refused = run.sys.renameNoReplace(AslName, fPath);
  check(run, refused);
  if (refused) ++run.StayCnt;
  bLog(run, "File Moved: " + AslName + "\r\n");
}

}  // namespace postvane
