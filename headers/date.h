// The date stamp conversion: a Date header's date-and-time part becomes
// YYYY-MM-DD-hhmmss, the name of the message's copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "run/run.h"

namespace postvane {

inline constexpr std::string_view kNumericLayout = "2 Jan 2006 15:04:05 -0700";
inline constexpr std::string_view kZoneNameLayout = "2 Jan 2006 15:04:05 MST";
inline constexpr std::string_view kZeroStamp = "0001-01-01-000000";

// A value read by a layout: the date and clock as written (days past the
// month's end not yet rolled over) and how its zone was given.
struct DateFields {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  enum class Zone { utc, offset, name } zone = Zone::utc;
  std::string zoneName;
};

// Reads `value` by `layout` (one of the two above). On failure the error
// carries the parser's text and `fields` is the zero instant.
sys::Error parseDate(std::string_view value, std::string_view layout, DateFields& fields);

// The stamp of parsed fields: the value's own date and clock, except for a
// zone name that `clock`'s local zone bears, which is shifted into local
// time.
std::string formatStamp(sys::Clock& clock, const DateFields& fields);

// Converts and logs "Date Convert From: ... By Fromat: ... To: ...".
std::string cDate(Run& run, std::string t);

}  // namespace postvane
