// The console's control events on Windows, as the process's stop requests
// (process.h) and the Windows layer see them.
#pragma once

#include <windows.h>

namespace sys::windows {

// The handler that catchStopRequests() installs, on the thread that the
// console starts for each event. Ctrl+C and Ctrl+Break ask the run to stop
// between two messages, and a second one ends the process at once. The
// window's close (CTRL_CLOSE_EVENT) asks the run to stop at once, and the
// handler waits until the run has written its end (runEnded()): Windows
// ends the process when the handler returns, or after its few seconds.
// Log-off and shut-down (CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT) reach
// only services, so a console program is not told of them; the handler
// passes them on.
BOOL WINAPI onConsoleEvent(DWORD event);

// Whether the console window is being closed: the run abandons the step in
// hand, which then fails as ERROR_CANCELLED, and skips the pause at its end.
bool closeRequested();

// The run has written its end: a handler that waits on the window's close
// returns.
void runEnded();

// How long the handler waits for the run at most; Windows ends the process
// sooner.
inline constexpr DWORD kCloseWaitMilliseconds = 10000;

}  // namespace sys::windows
