// Ctrl+C, Ctrl+Break and the window's close as requests to stop. The console
// calls the handler on a thread of its own, so the requests are atomic flags
// that the run's thread reads: between messages, and for the window's close
// also within the step in hand.
#include "platform/windows/stop.h"

#include <atomic>

#include "platform/process.h"

namespace sys {

namespace windows {

namespace {

std::atomic<bool> stopRequest{false};
std::atomic<bool> closing{false};

// Made before the handler is installed, so that the handler's thread never
// makes it; manual reset, so that every waiting handler returns.
HANDLE endOfRun() {
  static HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return ended;
}

}  // namespace

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The first request is taken as handled; a second one goes on to the
      // default handler, which ends the process at once.
      return stopRequest.exchange(true) ? FALSE : TRUE;
    case CTRL_CLOSE_EVENT:
      closing.store(true);
      stopRequest.store(true);
      if (HANDLE ended = endOfRun(); ended != nullptr) {
        ::WaitForSingleObject(ended, kCloseWaitMilliseconds);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

bool closeRequested() {
  return closing.load();
}

void runEnded() {
  if (HANDLE ended = endOfRun(); ended != nullptr) ::SetEvent(ended);
}

}  // namespace windows

void catchStopRequests() {
  windows::endOfRun();
  ::SetConsoleCtrlHandler(windows::onConsoleEvent, TRUE);
}

bool stopSignalled() {
  return windows::stopRequest.load();
}

// After the window's close the run has written its end: the waiting
// handler lets Windows end the process, and this thread ends it too.
void endIfStopSignalled() {
  if (!windows::stopRequest.load()) return;
  windows::runEnded();
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace sys
