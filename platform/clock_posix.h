// The local clock as the C library gives it.
#pragma once

#include <ctime>

#include "platform/system.h"

namespace sys {

std::tm posixLocalNow();

}  // namespace sys
