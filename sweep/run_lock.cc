#include "sweep/run_lock.h"

#include <string>

namespace postvane {

RunLock::RunLock(sys::System system) : files_(system.files) {
  sys::SystemFailure why;
  outcome_ = files_.lockFolder(/*shared=*/false, &why);
  if (outcome_ == sys::FolderLock::busy) {
    // No log text: the log is the other run's to write now.
    system.console.writeStderr(
        "postvane: another postvane is filing this folder; nothing was changed\n");
  } else if (outcome_ == sys::FolderLock::unavailable) {
    // A network file system without locks: the run is what it was before
    // there were locks, and the user learns that it is not guarded.
    system.console.writeStderr("postvane: cannot lock this folder: " + why.message +
                               "; going on without the lock\n");
  }
}

RunLock::~RunLock() {
  if (outcome_ == sys::FolderLock::held) files_.unlockFolder();
}

}  // namespace postvane
