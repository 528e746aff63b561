/*
 * Turns the date-and-time text of a mail header into a YYYY-MM-DD-hhmmss stamp and logs the
 * conversion. cDate picks a layout from the text's last character, parseDate runs a DateReader
 * over the text part by part, and formatStamp renders the resulting fields. The stamp keeps the
 * clock as the sender wrote it, except that a zone name borne by the local zone moves it to local
 * time. The day arithmetic is done on 64-bit counts from 1970, so a day past the month's end rolls
 * over. A failed parse leaves the zero instant, which still yields a stamp.
 */
#include "headers/date.h"

#include <array>
#include <cstdio>

#include "activity_log/log.h"
#include "headers/text.h"
#include "platform/clock.h"

namespace postvane {

namespace {

// False past the end too, so callers can probe any index without a size check.
bool isDigit(std::string_view s, std::size_t at) {
  return at < s.size() && s[at] >= '0' && s[at] <= '9';
}

std::string quoted(std::string_view s) {
  // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + string.
  std::string text(1, '"');
  text.append(s);
  text += '"';
  return text;
}

// Reads a value from left to right, one layout part at a time; the first part
// that does not fit ends the read with the error text of that part.
class DateReader {
 public:
  DateReader(std::string_view value, std::string_view layout)
      : value_(value), rest_(value), layout_(layout) {}

  const sys::Error& error() const { return error_; }
  bool ok() const { return !error_; }

  // Needs at least one space and takes the whole run, but also passes at the end of the value, so
  // the part after it reports what is absent.
  bool space() {
    if (!rest_.empty() && rest_[0] != ' ') return mismatch(rest_, " ");
    while (!rest_.empty() && rest_[0] == ' ') rest_.remove_prefix(1);
    return true;
  }

  bool colon() {
    if (rest_.empty() || rest_[0] != ':') return mismatch(rest_, ":");
    rest_.remove_prefix(1);
    return true;
  }

  // One digit, or two when the second byte is a digit too.
  bool shortNumber(int& into, std::string_view element, int high, const char* field) {
    if (!isDigit(rest_, 0)) return mismatch(rest_, element);
    std::size_t length = isDigit(rest_, 1) ? 2 : 1;
    return takeNumber(length, into, high, field);
  }

  bool twoDigits(int& into, std::string_view element, int high, const char* field) {
    if (!isDigit(rest_, 0) || !isDigit(rest_, 1)) return mismatch(rest_, element);
    return takeNumber(2, into, high, field);
  }

  bool month(int& into) {
    static constexpr std::array<std::string_view, 12> names = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t m = 0; m < names.size() && rest_.size() >= 3; ++m) {
      if (equalsIgnoringCase(rest_.substr(0, 3), names[m])) {
        into = static_cast<int>(m) + 1;
        rest_.remove_prefix(3);
        return true;
      }
    }
    return mismatch(rest_, "Jan");
  }

  bool year(int& into) {
    if (rest_.size() < 4 || !isDigit(rest_, 0)) return mismatch(rest_, "2006");
    for (std::size_t k = 1; k < 4; ++k) {
      // Unlike the checks above, this error quotes the text after the four bytes, not the bytes
      // that failed.
      if (!isDigit(rest_, k)) return mismatch(rest_.substr(4), "2006");
    }
    // A null field name switches off the range check; four digits cannot exceed 9999.
    return takeNumber(4, into, 9999, nullptr);
  }

  // Seconds, then an optional fraction that is read and dropped.
  bool seconds(int& into) {
    if (!twoDigits(into, "05", 59, "second")) return false;
    if (rest_.size() >= 2 && rest_[0] == '.' && isDigit(rest_, 1)) {
      std::size_t end = 1;
      while (isDigit(rest_, end)) ++end;
      rest_.remove_prefix(end);
    }
    return true;
  }

  // "+hhmm" or "-hhmm"; each pair is two digits or a sign and one digit.
  bool numericOffset() {
    if (rest_.size() < 5) return mismatch(rest_, "-0700");
    std::string_view offset = rest_.substr(0, 5);
    // Consumed before it is checked, so the error below quotes what follows the offset.
    rest_.remove_prefix(5);
    bool signed_ = offset[0] == '+' || offset[0] == '-';
    if (!signed_ || !offsetPair(offset.substr(1, 2)) || !offsetPair(offset.substr(3, 2))) {
      return mismatch(rest_, "-0700");
    }
    return true;
  }

  bool zoneName(DateFields& fields) {
    // Tested before the general names: UTC would also pass as three capitals, and would then be
    // looked up among the local zone's entries.
    if (rest_.substr(0, 3) == "UTC") {
      rest_.remove_prefix(3);
      fields.zone = DateFields::Zone::utc;
      return true;
    }
    std::size_t length = zoneNameLength(rest_);
    if (length == 0) return mismatch(rest_, "MST");
    fields.zone = DateFields::Zone::name;
    fields.zoneName = std::string(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return true;
  }

  bool end() {
    if (rest_.empty()) return true;
    fail("parsing time " + quoted(value_) + ": extra text: " + std::string(rest_));
    return false;
  }

 private:
  static bool offsetPair(std::string_view pair) {
    bool sign = pair[0] == '+' || pair[0] == '-';
    return (sign || isDigit(pair, 0)) && isDigit(pair, 1);
  }

  // Length of a name beginning with GMT, including a signed hour from -14 to 12 other than zero.
  // "GMT+3" gives 5; "GMT+13" gives 3, and the leftover "+13" makes end() fail.
  static std::size_t gmtLength(std::string_view s) {
    if (s.size() < 5 || (s[3] != '+' && s[3] != '-') || !isDigit(s, 4)) return 3;
    std::size_t end = 4;
    long hours = 0;
    for (; isDigit(s, end); ++end) {
      // Stops adding once the value is past 14, so a long run of digits cannot overflow; the loop
      // still moves end over them.
      if (hours <= 14) hours = hours * 10 + (s[end] - '0');
    }
    if (s[3] == '-') hours = -hours;
    return hours != 0 && hours >= -14 && hours <= 12 ? end : 3;
  }

  static std::size_t zoneNameLength(std::string_view s) {
    if (s.size() < 3) return 0;
    if (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST") return 4;
    if (s.substr(0, 3) == "GMT") return gmtLength(s);
    std::size_t capitals = 0;
    // Counting goes up to six so that a longer word is told apart from a five-letter name and
    // refused.
    while (capitals < 6 && capitals < s.size() && s[capitals] >= 'A' && s[capitals] <= 'Z') {
      ++capitals;
    }
    if (capitals == 3) return 3;
    if ((capitals == 4 || capitals == 5) && s[capitals - 1] == 'T') return capitals;
    return 0;
  }

  // The caller must have checked that the first `length` bytes are digits. `into` is written even
  // when the range check fails.
  bool takeNumber(std::size_t length, int& into, int high, const char* field) {
    int number = 0;
    for (std::size_t k = 0; k < length; ++k) number = number * 10 + (rest_[k] - '0');
    rest_.remove_prefix(length);
    into = number;
    if (field != nullptr && number > high) {
      fail("parsing time " + quoted(value_) + ": " + field + " out of range");
      return false;
    }
    return true;
  }

  bool mismatch(std::string_view rest, std::string_view element) {
    fail("parsing time " + quoted(value_) + " as " + quoted(layout_) + ": cannot parse " +
         quoted(rest) + " as " + quoted(element));
    return false;
  }

  void fail(std::string text) { error_ = sys::Error::text(std::move(text)); }

  // value_ and layout_ stay whole for the error texts; only rest_ shrinks. All three are views, so
  // the caller's strings must outlive the reader.
  std::string_view value_, rest_, layout_;
  sys::Error error_;
};

// Days from 1970-01-01 to the first of the month, proleptic Gregorian.
std::int64_t daysFromCivil(std::int64_t y, int m) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the days from 0000-03-01 to 1970-01-01. For March 2016: era 5, yoe 16, doy 0, doe
  // 5844, so 730485 + 5844 - 719468 = 16861.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day;
};

// The inverse of daysFromCivil: 16861 becomes 736329, era 5, doe 5844, yoe 16, doy 0, hence 1
// March 2016.
Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// The value's date and clock as seconds, read as if they were UTC; the day
// rolls over the month's end (day 0 is the last of the month before).
std::int64_t wallSeconds(const DateFields& f) {
  // The reader checks the day only against 31, so 31 Feb 2016 arrives here and becomes 2 March.
  std::int64_t days = daysFromCivil(f.year, f.month) + f.day - 1;
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

std::string stampText(std::int64_t year, int month, int day, int hour, int minute, int second) {
  char text[48];
  // The sign is printed apart so that the year keeps four digits; day 0 of January in year 0 falls
  // in year -1 and prints as -0001.
  const char* sign = year < 0 ? "-" : "";
  std::snprintf(text, sizeof text, "%s%04lld-%02d-%02d-%02d%02d%02d", sign,
                static_cast<long long>(year < 0 ? -year : year), month, day, hour, minute, second);
  return text;
}

std::string stampOfWall(std::int64_t wall) {
  // Rounds down, not toward zero, so that secs stays within 0 to 86399: a wall of -1 gives day -1
  // and 23:59:59.
  std::int64_t days = wall >= 0 ? wall / 86400 : -((-wall + 86399) / 86400);
  int secs = static_cast<int>(wall - days * 86400);
  Civil c = civilFromDays(days);
  return stampText(c.year, c.month, c.day, secs / 3600, secs / 60 % 60, secs % 60);
}

// The offset of the local zone's entry named `name` for a clock reading
// `wall`: the entry in force then when both bear the name, else the entry's
// own offset. False when no local entry bears the name.
bool localOffsetOfName(sys::Clock& clock, const std::string& name, std::int64_t wall,
                       long& offset) {
  const auto& entries = clock.localZoneEntries();
  for (const sys::ZoneEntry& e : entries) {
    if (e.name != name) continue;
    // The written clock minus the entry's offset is the instant it would mean under that entry.
    sys::LocalTime then = clock.localTimeAt(wall - e.offset);
    if (then.zoneName == name) {
      offset = then.offset;
      return true;
    }
  }
  // A separate pass, so that an entry in force at that time wins over an earlier one that only
  // shares the name.
  for (const sys::ZoneEntry& e : entries) {
    if (e.name == name) {
      offset = e.offset;
      return true;
    }
  }
  return false;
}

bool readZone(DateReader& r, std::string_view layout, DateFields& f) {
  if (layout != kNumericLayout) return r.zoneName(f);
  f.zone = DateFields::Zone::offset;
  return r.numericOffset();
}

bool readFields(DateReader& r, std::string_view layout, DateFields& f) {
  // The chain stops at the first part that fails, which keeps that part's error and leaves the
  // later fields at their defaults.
  return r.shortNumber(f.day, "2", 31, "day") && r.space() && r.month(f.month) && r.space() &&
         r.year(f.year) && r.space() && r.shortNumber(f.hour, "15", 23, "hour") && r.colon() &&
         r.twoDigits(f.minute, "04", 59, "minute") && r.colon() && r.seconds(f.second) &&
         r.space() && readZone(r, layout, f) && r.end();
}

}  // namespace

sys::Error parseDate(std::string_view value, std::string_view layout, DateFields& fields) {
  DateReader reader(value, layout);
  // Read into a separate record, so that a half-read date never reaches the caller.
  DateFields read;
  if (!readFields(reader, layout, read)) {
    fields = DateFields();
    return reader.error();
  }
  fields = read;
  return {};
}

std::string formatStamp(sys::Clock& clock, const DateFields& fields) {
  std::int64_t wall = wallSeconds(fields);
  long offset = 0;
  if (fields.zone == DateFields::Zone::name &&
      localOffsetOfName(clock, fields.zoneName, wall, offset)) {
    // With local entries CET (3600) and CEST (7200), "13 Jan 2015 10:13:05 CEST" means 08:13:05
    // UTC, and as CET is in force in January the stamp ends in 091305.
    sys::LocalTime local = clock.localTimeAt(wall - offset);
    const std::tm& t = local.fields;
    return stampText(std::int64_t{t.tm_year} + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                     t.tm_sec);
  }
  // A numeric offset is checked but not applied: 10:13:05 +0100 stays 101305.
  return stampOfWall(wall);
}

std::string cDate(Run& run, std::string t) {
  // The first two pieces of the line always stand together, with nothing
  // logged between them: one append, the same bytes.
  std::string pieces = "Date Convert From: " + t;
  // A final 0 is taken as the end of a numeric offset; any other ending, or an empty text, is read
  // with a zone name.
  bool numeric = !t.empty() && t.back() == '0';
  std::string_view layout = numeric ? kNumericLayout : kZoneNameLayout;
  if (numeric) {
    // 26 is the length of "13 Jan 2015 10:13:05 +0100". At 24 the offset's minutes are absent:
    // "+10" becomes "+1000". The log line keeps the text as it came, since pieces was built before
    // this.
    if (t.size() > 26) t.resize(26);
    if (t.size() == 24) t += "00";
  }
  pieces.append(" By Fromat: ").append(layout);
  bLog(run, pieces);
  DateFields fields;
  sys::Error error = parseDate(t, layout, fields);
  check(run, error);
  // After a failed parse the fields are the zero instant, so this gives 0001-01-01-000000.
  std::string rTime = formatStamp(run.sys.clock, fields);
  bLog(run, " To: " + rTime + "\r\n");
  return rTime;
}

}  // namespace postvane
