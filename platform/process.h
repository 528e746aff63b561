// The start and the end of the process, and the few things about the
// command line that differ by platform; implemented by each backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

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

// Makes `folder` the process's working folder, so that every relative path
// of the run (the messages, the log, the sorting root and the backup
// folder) lies in it. Fails as "chdir <folder>: ..." when it is no folder
// that can be entered.
Error enterFolder(const std::string& folder);
// The working folder's absolute path as this system writes it, for telling
// the user where a run took place; std::nullopt when the system cannot
// tell (the folder was removed).
std::optional<std::string> workingFolderPath();
// The characters that separate the parts of such a path.
std::string_view folderSeparators();

// Where the usage text sends the reader for the whole manual, e.g.
// "man postvane".
std::string_view usageReference();
// Whether `arg` asks for the usage text in this platform's own way beside
// "--help" ("/?" on Windows).
bool isPlatformHelpArgument(std::string_view arg);

}  // namespace sys
