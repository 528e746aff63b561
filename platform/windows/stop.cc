// Ctrl+C and Ctrl+Break as a request to stop. The console calls the handler
// on a thread of its own, so the request is an atomic flag that the run's
// thread reads between messages.
#include <windows.h>

#include <atomic>

#include "platform/process.h"

namespace sys {

namespace {

std::atomic<bool> stopRequest{false};

// The first request is noted and taken as handled; a second one goes on to
// the default handler, which ends the process at once.
BOOL WINAPI noteStopRequest(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  return stopRequest.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void catchStopRequests() {
  ::SetConsoleCtrlHandler(noteStopRequest, TRUE);
}

bool stopSignalled() {
  return stopRequest.load();
}

void endIfStopSignalled() {
  if (stopRequest.load()) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace sys
