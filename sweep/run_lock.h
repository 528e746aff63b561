// One run per folder: the lock that a run holds on its working folder from
// before its start banner to its end, so that a second run started there
// meanwhile neither interleaves its copies and moves with the first one's
// nor its log texts.
#pragma once

#include "platform/system.h"

namespace postvane {

// The exit status of a run that another postvane kept out of its folder
// (EX_TEMPFAIL): nothing was done, and a later try may succeed.
inline constexpr int kFolderBusyStatus = 75;

class RunLock {
 public:
  // Locks the working folder of `system` for the run, exclusively (a dry
  // run's files ask for a shared lock themselves); where the folder cannot
  // be locked at all, says so on standard error and lets the run go on.
  explicit RunLock(sys::System system);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Whether another postvane holds the folder: then the run must touch
  // nothing, and standard error has said why.
  bool keptOut() const { return outcome_ == sys::FolderLock::busy; }

 private:
  sys::Files& files_;
  sys::FolderLock outcome_;
};

}  // namespace postvane
