/*
 * Splits a second count into calendar fields by integer arithmetic alone, consulting no time zone.
 */
#include "platform/clock.h"

namespace sys {

namespace {

// Days since 1970-01-01 to the proleptic Gregorian calendar.
void civilFromDays(std::int64_t days, std::tm& t) {
  days += 719468;
  // Years start in March here, so a leap day comes last; day 0 becomes 719468, in era 4.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  t.tm_year = static_cast<int>(year - 1900);
  t.tm_mon = static_cast<int>(month - 1);
  t.tm_mday = static_cast<int>(day);
}

}  // namespace

std::tm calendarFieldsAt(std::int64_t seconds) {
  // Rounds down, keeping `secs` within 0 to 86399: -1 gives day -1 and 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int secs = static_cast<int>(seconds - days * 86400);
  std::tm t{};
  civilFromDays(days, t);
  t.tm_hour = secs / 3600;
  t.tm_min = secs / 60 % 60;
  t.tm_sec = secs % 60;
  // Adding 11 keeps negative remainders positive: day -1 gives 10 % 7 = 3, Wednesday.
  t.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  t.tm_isdst = -1;
  return t;
}

}  // namespace sys
