#include "filing/move.h"

#include "activity_log/log.h"
#include "platform/sys.h"
#include "sweep/run_values.h"

namespace postvane {

void mMove(const std::string& AslName) {
  if (sys::query(mFld) == sys::Presence::notFound) {
    sys::makeDir(mFld);
    bLog("Make Backup Folder: " + mFld + "\r\n");
  }
  std::string fPath = mFld + "/" + AslName;
  if (sys::query(fPath) != sys::Presence::notFound) return;
  check(sys::renameNoReplace(AslName, fPath));
  bLog("File Moved: " + AslName + "\r\n");
}

}  // namespace postvane
