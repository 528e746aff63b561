// Windows knows the local zone as one Windows time zone with a standard and
// a daylight-saving offset; the entries take their names from the IANA zone
// that the Windows zone maps to, so that Date values are read as on Linux.
#include <windows.h>

#include "platform/clock.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_zones.h"
#include "platform/windows/zone_years.h"

namespace sys {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochIntervals = 116444736000000000;
constexpr std::int64_t kIntervalsPerSecond = 10000000;

struct Zone {
  DYNAMIC_TIME_ZONE_INFORMATION info{};
  // The zone's present rules for the conversion, in the older,
  // non-dynamic form, which is all that Wine converts with.
  TIME_ZONE_INFORMATION rules{};
  bool hasDaylight = false;
  // The user turned off the clock's adjustment for daylight-saving time.
  bool daylightOff = false;
  ZoneEntry standard;
  ZoneEntry daylight;
};

const Zone& localZone() {
  static const Zone zone = [] {
    Zone z;
    if (::GetDynamicTimeZoneInformation(&z.info) == TIME_ZONE_ID_INVALID) return z;
    z.rules.Bias = z.info.Bias;
    z.rules.StandardDate = z.info.StandardDate;
    z.rules.StandardBias = z.info.StandardBias;
    z.rules.DaylightDate = z.info.DaylightDate;
    z.rules.DaylightBias = z.info.DaylightBias;
    std::string key = utf8FromWide(reinterpret_cast<const char16_t*>(z.info.TimeZoneKeyName));
    const windows::ZoneNames* names = windows::zoneNames(key);
    z.daylightOff = z.info.DynamicDaylightTimeDisabled;
    z.hasDaylight = z.info.DaylightDate.wMonth != 0 && !z.daylightOff;
    z.standard = {names ? std::string(names->standard) : "",
                  -(z.info.Bias + z.info.StandardBias) * 60L};
    z.daylight = {names ? std::string(names->daylight) : "",
                  -(z.info.Bias + z.info.DaylightBias) * 60L};
    return z;
  }();
  return zone;
}

std::int64_t intervalsOf(const FILETIME& t) {
  return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The zone's rules for `year`, as Windows keeps them for that year. Not
// SystemTimeToTzSpecificLocalTimeEx, which would find them itself: Wine 8
// does not implement it.
const TIME_ZONE_INFORMATION& rulesOf(const Zone& zone, int year) {
  static windows::RulesByYear<TIME_ZONE_INFORMATION> years(
      zone.rules, [&zone](int of, TIME_ZONE_INFORMATION& rules) {
        DYNAMIC_TIME_ZONE_INFORMATION info = zone.info;
        return ::GetTimeZoneInformationForYear(static_cast<USHORT>(of), &info, &rules) != 0;
      });
  return years.of(year);
}

// The offset from UTC in force at `unixSeconds`, by the rules of its year
// (in UTC, as Windows chooses them); the standard offset where Windows
// cannot tell (before 1601 and after 30827).
long offsetAt(const Zone& zone, std::int64_t unixSeconds) {
  if (zone.daylightOff) return zone.standard.offset;
  std::int64_t intervals = unixSeconds * kIntervalsPerSecond + kEpochIntervals;
  if (unixSeconds < -11644473600LL || intervals < 0) return zone.standard.offset;
  FILETIME utcTime{static_cast<DWORD>(intervals), static_cast<DWORD>(intervals >> 32)};
  SYSTEMTIME utc, local;
  FILETIME localTime;
  if (!::FileTimeToSystemTime(&utcTime, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(&rulesOf(zone, utc.wYear), &utc, &local) ||
      !::SystemTimeToFileTime(&local, &localTime)) {
    return zone.standard.offset;
  }
  return static_cast<long>((intervalsOf(localTime) - intervalsOf(utcTime)) / kIntervalsPerSecond);
}

}  // namespace

std::tm nativeLocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  std::tm t{};
  t.tm_year = now.wYear - 1900;
  t.tm_mon = now.wMonth - 1;
  t.tm_mday = now.wDay;
  t.tm_hour = now.wHour;
  t.tm_min = now.wMinute;
  t.tm_sec = now.wSecond;
  t.tm_wday = now.wDayOfWeek;
  t.tm_isdst = -1;
  return t;
}

std::int64_t monotonicMilliseconds() {
  return static_cast<std::int64_t>(::GetTickCount64());
}

LocalTime nativeLocalTimeAt(std::int64_t unixSeconds) {
  const Zone& zone = localZone();
  LocalTime local;
  local.offset = offsetAt(zone, unixSeconds);
  bool daylight = zone.hasDaylight && local.offset == zone.daylight.offset &&
                  zone.daylight.offset != zone.standard.offset;
  local.zoneName = daylight ? zone.daylight.name : zone.standard.name;
  local.fields = calendarFieldsAt(unixSeconds + local.offset);
  return local;
}

const std::vector<ZoneEntry>& nativeZoneEntries() {
  static const std::vector<ZoneEntry> entries = [] {
    const Zone& zone = localZone();
    std::vector<ZoneEntry> list{zone.standard};
    if (zone.hasDaylight && zone.daylight.name != zone.standard.name) {
      list.push_back(zone.daylight);
    }
    return list;
  }();
  return entries;
}

}  // namespace sys
