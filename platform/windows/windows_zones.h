// The names that tzdata gives the zone of each Windows time zone, so that
// the zone entries of a run on Windows carry the same abbreviations as a
// Linux run in the matching IANA zone.
#pragma once

#include <string_view>

namespace sys::windows {

struct ZoneNames {
  std::string_view windowsName;  // the registry key, e.g. "Eastern Standard Time"
  std::string_view iana;         // e.g. "America/New_York"
  std::string_view standard;     // e.g. "EST"
  std::string_view daylight;     // e.g. "EDT"; empty where the zone has none
};

// The names of Windows zone `windowsName`, or nullptr when it has no mapping.
const ZoneNames* zoneNames(std::string_view windowsName);

}  // namespace sys::windows
