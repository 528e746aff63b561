// The backup move: a handled message goes into today's backup folder, which
// marks it as done for every later run of the same day.
#pragma once

#include <string>

namespace postvane {

// Moves `AslName` to mFld/AslName, making mFld when it is missing. Never
// replaces anything that already stands at the backup path.
void mMove(const std::string& AslName);

}  // namespace postvane
