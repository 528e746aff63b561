#include <time.h>

#include "platform/clock.h"

namespace sys {

std::tm nativeLocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm fields{};
  ::localtime_r(&now, &fields);
  return fields;
}

std::int64_t monotonicMilliseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

LocalTime nativeLocalTimeAt(std::int64_t unixSeconds) {
  LocalTime local;
  std::time_t instant = static_cast<std::time_t>(unixSeconds);
  if (::localtime_r(&instant, &local.fields) != nullptr) {
    local.zoneName = local.fields.tm_zone != nullptr ? local.fields.tm_zone : "";
    local.offset = local.fields.tm_gmtoff;
  }
  return local;
}

namespace {

// The C library tells the zone in force at any instant but not the list of
// the zone's entries; sampling this year twice a month finds its standard
// and its daylight-saving entry wherever it has one.
std::vector<ZoneEntry> sampleLocalZone() {
  std::vector<ZoneEntry> entries;
  std::tm now = nativeLocalNow();
  std::tm probe{};
  probe.tm_year = now.tm_year;
  probe.tm_hour = 12;
  for (int month = 0; month < 12; ++month) {
    for (int day : {1, 15}) {
      probe.tm_mon = month;
      probe.tm_mday = day;
      std::time_t instant = ::timegm(&probe);
      LocalTime local = nativeLocalTimeAt(instant);
      bool known = false;
      for (const ZoneEntry& e : entries) known = known || e.name == local.zoneName;
      if (!known && !local.zoneName.empty()) entries.push_back({local.zoneName, local.offset});
    }
  }
  return entries;
}

}  // namespace

const std::vector<ZoneEntry>& nativeZoneEntries() {
  static const std::vector<ZoneEntry> entries = sampleLocalZone();
  return entries;
}

}  // namespace sys
