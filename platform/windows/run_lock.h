// One run per folder on Windows: named kernel objects, one for a run that
// files the folder and one for a dry run, which go with the last handle
// that holds them, so that no file is left behind, not even by a killed run.
#pragma once

#include <windows.h>

namespace sys::windows {

enum class RunLockOutcome {
  held,         // until release() or the end of the process
  busy,         // another run of the folder holds it
  unavailable,  // the folder or the objects cannot be reached
};

class RunLockObjects {
 public:
  RunLockObjects() = default;
  ~RunLockObjects() { release(); }
  RunLockObjects(const RunLockObjects&) = delete;
  RunLockObjects& operator=(const RunLockObjects&) = delete;

  // Locks the folder at `folder` (a path as CreateFileW takes it) against
  // other runs, without waiting: a dry run stands beside dry runs, a run
  // that files the folder beside no other run. Either run makes its own
  // object first and then looks for the other kind, so that of two runs
  // that start together at least one sees the other. An object of the
  // name that another user made counts as another run (it cannot be
  // opened to be sure). `code` says why when the outcome is unavailable.
  RunLockOutcome take(const wchar_t* folder, bool dryRun, DWORD& code);
  void release();

 private:
  HANDLE own_ = nullptr;
};

}  // namespace sys::windows
