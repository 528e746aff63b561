// The backup move: a handled message goes into today's backup folder, which
// marks it as done for every later run of the same day.
#pragma once

#include <string>

#include "run/run.h"

namespace postvane {

// Moves the message `AslName` to run.mFld/AslName, making run.mFld when it
// is missing. Never replaces anything that already stands at the backup path.
void mMove(Run& run, const std::string& AslName);

// Counts the message `AslName`, which is not moved, among those left behind
// in the working folder, unless it went away meanwhile.
void countIfItStays(Run& run, const std::string& AslName);

}  // namespace postvane
