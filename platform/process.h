// The start and the end of the process, and the few things about the
// command line that differ by platform; implemented by each backend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Puts the null device on standard input, output or error when one is
// closed, so that no file the run opens can land on those numbers, and has
// failed writes come back as errors instead of signals.
void prepareProcess();

// From here on an interrupt or termination request only asks the run to
// stop (stopSignalled() turns true): SIGINT and SIGTERM on POSIX, handled
// with SA_RESTART so that the calls of the message in hand complete; Ctrl+C
// and Ctrl+Break on Windows. A second request ends the process at once. A
// signal that was ignored when the process started stays ignored.
void catchStopRequests();
bool stopSignalled();
// After a stop request, ends the process as the request would have ended
// it unhandled: the signal raised again with its default action (the shell
// sees status 130 or 143), STATUS_CONTROL_C_EXIT on Windows. Returns when
// no stop was requested.
void endIfStopSignalled();

// The last step of the process. On Windows a program that is the only one
// on its console (started by a double click) asks for Enter first, so that
// its window does not close before its lines can be read.
void finishProcess();

// The arguments after the program's name, each as UTF-8. On Windows they
// are read as UTF-16 from the process's command line and converted as every
// name is (WTF-8): `argv` holds them in the ANSI code page, which cannot
// hold every file name that may be dropped onto the program.
std::vector<std::string> programArguments(int argc, char** argv);

// Where the usage text sends the reader for the whole manual, e.g.
// "man postvane".
std::string_view usageReference();
// Whether `arg` asks for the usage text in this platform's own way beside
// "--help" ("/?" on Windows).
bool isPlatformHelpArgument(std::string_view arg);

}  // namespace sys
