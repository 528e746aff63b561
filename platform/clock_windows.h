// The local clock and zone as Windows gives them.
#pragma once

#include <ctime>

#include "platform/system.h"

namespace sys {

std::tm windowsLocalNow();

}  // namespace sys
