// The local clock and zone of the machine, behind nativeClock() (clock.h);
// implemented by each backend (posix/clock.cc, windows/clock.cc).
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/clock.h"

namespace sys {

// One reading of the clock, converted to local time.
std::tm nativeLocalNow();

// Milliseconds since an arbitrary start, from a clock that only goes
// forward; read without a system call (the vDSO's clock_gettime on Linux,
// GetTickCount64 on Windows), so that a run may read it for every message.
std::int64_t monotonicMilliseconds();

// The local zone's entries as names with their UTC offsets in seconds, and
// local time at an instant.
const std::vector<ZoneEntry>& nativeZoneEntries();
LocalTime nativeLocalTimeAt(std::int64_t unixSeconds);

}  // namespace sys
