// The local clock and zone; implemented by each backend (posix/clock.cc,
// windows/clock.cc).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sys {

// One reading of the clock, converted to local time.
std::tm nativeLocalNow();

// The local zone's entries as names with their UTC offsets in seconds, and
// local time at an instant.
struct ZoneEntry {
  std::string name;
  long offset = 0;
};
const std::vector<ZoneEntry>& localZoneEntries();
struct LocalTime {
  std::tm fields{};
  std::string zoneName;
  long offset = 0;
};
LocalTime localTimeAt(std::int64_t unixSeconds);

}  // namespace sys
