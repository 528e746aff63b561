/*
 * Makes one folder and sorts the outcome: made, already there (false, nothing logged), or failed,
 * then logged and copied out.
 */
#include "filing/folder.h"

#include "activity_log/log.h"
#include "platform/system.h"

namespace postvane {

bool makeFolder(Run& run, const std::string& path, sys::Error* failure) {
  sys::Error error = run.sys.files.makeDir(path);
  if (error && error.kind() != sys::Failure::exists) {
    check(run, error);
    if (failure != nullptr) *failure = error;
  }
  return !error;
}

}  // namespace postvane
