// The clock, the local zone and the stop flag of the run, and a calendar
// rule that every platform shares (clock.cc).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sys {

// One entry of a local zone: its name, such as "CET", and its offset from
// UTC in seconds.
struct ZoneEntry {
  std::string name;
  long offset = 0;
};

// Local time at an instant: the clock and date there, and the entry of the
// zone in force then.
struct LocalTime {
  std::tm fields{};
  std::string zoneName;
  long offset = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // One reading of the clock, converted to local time.
  virtual std::tm localNow() = 0;
  // The local zone's entries (its standard entry, and its daylight-saving
  // one where it has one), the same list for the whole run.
  virtual const std::vector<ZoneEntry>& localZoneEntries() = 0;
  // Local time at `unixSeconds` (seconds since 1970-01-01 00:00 UTC).
  virtual LocalTime localTimeAt(std::int64_t unixSeconds) = 0;
  // Milliseconds from a clock that only goes forward, for pacing what the
  // console shows; cheap enough to read for every message.
  virtual std::int64_t monotonicMilliseconds() = 0;
  // Whether the user asked the run to stop (an interrupt or termination
  // signal, Ctrl+C): the run then finishes the message in hand and ends as
  // usual without starting another.
  virtual bool stopRequested() = 0;
};

// The machine's own clock, zone and stop flag (native_clock.cc).
Clock& nativeClock();

// The date and clock of `seconds` since 1970-01-01 00:00, read as UTC, in
// the proleptic Gregorian calendar; tm_isdst is -1.
std::tm calendarFieldsAt(std::int64_t seconds);

}  // namespace sys
