// The start and the end of the process, and the few things about the
// command line that differ by platform; implemented by each backend.
#pragma once

#include <string_view>

namespace sys {

// Puts the null device on standard input, output or error when one is
// closed, so that no file the run opens can land on those numbers, and has
// failed writes come back as errors instead of signals.
void prepareProcess();

// The last step of the process. On Windows a program that is the only one
// on its console (started by a double click) asks for Enter first, so that
// its window does not close before its lines can be read.
void finishProcess();

// Where the usage text sends the reader for the whole manual, e.g.
// "man postvane".
std::string_view usageReference();
// Whether `arg` asks for the usage text in this platform's own way beside
// "--help" ("/?" on Windows).
bool isPlatformHelpArgument(std::string_view arg);

}  // namespace sys
