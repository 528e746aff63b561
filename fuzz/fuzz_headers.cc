// Fuzz target over header reading: the header lookup, the stream search that
// must equal it, the reader's cuts and the date conversion, each checked
// against what must hold for any input, not only for crashes.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "headers/date.h"
#include "headers/reader.h"
#include "headers/text.h"
#include "platform/clock.h"
#include "tests/support/line_ends.h"
#include "tests/support/search_agreement.h"

namespace {

using postvane::cDate;
using postvane::DateFields;
using postvane::datePart;
using postvane::firstRecipient;
using postvane::formatStamp;
using postvane::gPart;
using postvane::kNotFound;
using postvane::kNumericLayout;
using postvane::kZeroStamp;
using postvane::kZoneNameLayout;
using postvane::parseDate;
using postvane::trimSpace;
using support::crlfTwin;

// Prints each input byte in hex, so that unprintable ones can be read, and aborts, which the
// fuzzer records as a finding.
void require(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\ninput (%zu bytes): ", what, input.size());
  for (unsigned char c : input) std::fprintf(stderr, "\\x%02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool contains(std::string_view in, std::string_view part) {
  return in.find(part) != std::string_view::npos;
}

bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Trimming can only shorten, so an equal size means there was nothing to trim.
bool isTrimmed(std::string_view s) {
  return trimSpace(s).size() == s.size();
}

// Checks one looked-up value against its text. The last check goes one way only: without "From: "
// and "from: " there must be no value, but a text holding either is not required to give one.
void checkLookup(std::string_view text, std::string_view name, const std::string& value) {
  require(!contains(value, "\n"), "a header value holds no line feed", text);
  require(value == kNotFound || contains(text, value), "a header value comes from the text", text);
  require(isTrimmed(value), "a header value is trimmed", text);
  std::string pattern = std::string(name) + ": ";
  std::string lower = pattern;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!contains(text, pattern) && !contains(text, lower)) {
    require(value == kNotFound, "without its pattern a header is not found", text);
  }
}

// Checks both cuts against the values they were cut from. Only a date with a comma has to come out
// trimmed and without "("; one without a comma may keep spaces and comments.
void checkCuts(std::string_view text, const std::string& to, const std::string& date) {
  std::string first = firstRecipient(to);
  require(to.compare(0, first.size(), first) == 0, "the first recipient begins the To value", text);
  require(!contains(first, ","), "the first recipient holds no comma", text);
  std::string part = datePart(date);
  require(contains(date, part), "the date part comes from the Date value", text);
  if (contains(date, ",")) {
    require(isTrimmed(part) && !contains(part, "("), "a cut date part is trimmed, no comment",
            text);
  } else {
    require(part == date, "a Date value without a comma goes on whole", text);
  }
}

// `month` must be 1 to 12, as it indexes the table. February 2000 has 29 days, February 1900 has
// 28.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// Holds for 0 to 99 only: 7 gives "07".
std::string twoDigits(int n) {
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

bool bearsLocalName(const DateFields& f) {
  if (f.zone != DateFields::Zone::name) return false;
  for (const sys::ZoneEntry& e : sys::realSystem().clock.localZoneEntries()) {
    if (e.name == f.zoneName) return true;
  }
  return false;
}

// Accepts stamps such as 2015-01-20-143005. The day is checked against 31 whatever the month, and
// digits are checked first because the number reading below relies on them.
bool isStampShape(std::string_view s) {
  if (s.size() != 17) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    bool dash = k == 4 || k == 7 || k == 10;
    if (dash ? s[k] != '-' : (s[k] < '0' || s[k] > '9')) return false;
  }
  auto number = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  return number(5) >= 1 && number(5) <= 12 && number(8) >= 1 && number(8) <= 31 &&
         number(11) <= 23 && number(13) <= 59 && number(15) <= 59;
}

// Holds an error text to one of three forms: a mismatch, extra text, or a field out of range. Each
// must quote the value as it was parsed, after any cut or padding.
void checkError(std::string_view value, std::string_view layout, const sys::Error& error) {
  const std::string& text = error.message();
  std::string head = "parsing time \"" + std::string(value) + "\"";
  require(text.compare(0, head.size(), head) == 0, "an error names the whole value", value);
  std::string_view tail = std::string_view(text).substr(head.size());
  std::string mismatch = " as \"" + std::string(layout) + "\": cannot parse \"";
  if (tail.substr(0, mismatch.size()) == mismatch) {
    static constexpr std::array<std::string_view, 10> elements = {
        "\"2\"", "\" \"",  "\"Jan\"", "\"2006\"",  "\"15\"",
        "\":\"", "\"04\"", "\"05\"",  "\"-0700\"", "\"MST\""};
    bool known = false;
    for (std::string_view e : elements) {
      if (endsWith(tail, "\" as " + std::string(e))) {
        std::string_view rest = tail.substr(mismatch.size());
        // Cuts off the element and the five bytes between it and the rest (quote, space, "as",
        // space). For x" as "15" that is 10 - 4 - 5 = 1 byte, leaving x, which must end the value.
        rest = rest.substr(0, rest.size() - e.size() - 5);
        known = known || endsWith(value, rest);
      }
    }
    require(known, "a mismatch names a rest of the value and an element", value);
  } else if (tail.substr(0, 14) == ": extra text: ") {
    std::string_view left = tail.substr(14);
    require(!left.empty() && endsWith(value, left), "extra text ends the value", value);
  } else {
    bool range = false;
    for (std::string_view field : {"day", "hour", "minute", "second"}) {
      range = range || tail == ": " + std::string(field) + " out of range";
    }
    require(range, "an error has one of the three forms", value);
  }
}

// Day 0 and days beyond the month's end, such as 30 February, are allowed here; checkStamp takes
// care not to expect a date for them.
void checkFields(std::string_view value, std::string_view layout, const DateFields& f) {
  require(f.year >= 0 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 0 &&
              f.day <= 31 && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
              f.second >= 0 && f.second <= 59,
          "read fields are in range", value);
  if (layout == kNumericLayout) {
    require(f.zone == DateFields::Zone::offset, "the numeric layout reads an offset", value);
  } else if (f.zone == DateFields::Zone::utc) {
    require(endsWith(value, "UTC"), "a UTC zone ends the value", value);
  } else {
    require(f.zone == DateFields::Zone::name && !f.zoneName.empty() && endsWith(value, f.zoneName),
            "a zone name ends the value", value);
  }
}

void checkStamp(std::string_view value, const DateFields& f, const std::string& stamp) {
  // Year 9999 is left out because a clock shift on its last day could need a five-digit year.
  if (f.year >= 1 && f.year <= 9998) {
    require(isStampShape(stamp), "a stamp has 17 bytes in its fields' ranges", value);
  }
  // The checks below cut at fixed positions, which only a stamp of 17 bytes has.
  if (stamp.size() != 17) return;
  if (bearsLocalName(f)) {
    // Only a name of the local zone moves the clock: by whole hours in New
    // York since 1883; before, the system's local mean time applies.
    if (f.year >= 1900) {
      require(stamp.substr(13, 4) == twoDigits(f.minute) + twoDigits(f.second),
              "a local name keeps minutes and seconds", value);
    }
    return;
  }
  // Any other zone leaves the clock as written: 14:30:05 +0100 must give 143005, not a converted
  // time.
  require(stamp.substr(11, 6) == twoDigits(f.hour) + twoDigits(f.minute) + twoDigits(f.second),
          "the clock is kept", value);
  if (f.day >= 1 && f.day <= daysInMonth(f.year, f.month)) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", f.year, f.month, f.day);
    require(stamp.substr(0, 10) == date, "a day of the month is kept", value);
  }
}

// Reads `value` as the conversion would and gives the stamp it must return.
std::string checkDate(std::string_view value) {
  // The last byte picks the layout: a value ending in +0100 is read as numeric, one ending in EST
  // by zone name.
  bool numeric = !value.empty() && value.back() == '0';
  std::string_view layout = numeric ? kNumericLayout : kZoneNameLayout;
  std::string t(value);
  // "20 Jan 2015 14:30:05 +0100" is 26 bytes, and whatever follows is dropped. With "+10" it is 24
  // bytes and is padded to "+1000". The layout was chosen before the cut and does not change with
  // it.
  if (numeric && t.size() > 26) t.resize(26);
  if (numeric && t.size() == 24) t += "00";
  DateFields f;
  // A leftover name shows whether a failed read clears the fields, as required below.
  f.zoneName = "stale";
  sys::Error error = parseDate(t, layout, f);
  std::string stamp = formatStamp(sys::realSystem().clock, f);
  if (error) {
    checkError(t, layout, error);
    require(stamp == kZeroStamp && f.zoneName.empty(), "a failed read gives the zero stamp", t);
  } else {
    checkFields(t, layout, f);
    checkStamp(t, f, stamp);
  }
  return stamp;
}

// Compares cDate with a stamp worked out separately by checkDate. The run is built at the first
// call, after the initializer has set the zone and the folder, and is then shared by later inputs.
void checkConversion(std::string_view value) {
  static postvane::Run run(sys::realSystem());
  std::string stamp = checkDate(value);
  require(cDate(run, std::string(value)) == stamp, "the conversion returns the parsed stamp",
          value);
}

// Mail stored with bare line feeds and its CR LF form give the same values.
void checkTwin(std::string_view text, const std::string& from, const std::string& to,
               const std::string& date) {
  std::string twin = crlfTwin(text);
  require(gPart(twin, "From") == from && gPart(twin, "To") == to && gPart(twin, "Date") == date,
          "a text and its CR LF twin give the same values", text);
}

// A writable array, because mkdtemp puts the real name over the X's; the exit handler needs that
// name again.
char workFolder[] = "/tmp/postvane-fuzz-XXXXXX";

// The log link goes first, since rmdir takes only an empty folder. Its name is relative, so the
// process must still be in the work folder.
void removeWorkFolder() {
  if (::unlink("Postvane.log") != 0 || ::rmdir(workFolder) != 0) std::perror(workFolder);
}

}  // namespace

// The conversion logs every call; in a folder of its own, with the log sent
// to /dev/null, the run stays fast and leaves nothing behind. New York gives
// the zone-name shift something to do. Paths given to the fuzzer must be
// absolute, since it starts here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (::setenv("TZ", "America/New_York", 1) != 0) std::abort();
  // The folder must be entered before the link is made, or "Postvane.log" would land wherever the
  // fuzzer was started.
  if (::mkdtemp(workFolder) == nullptr || ::chdir(workFolder) != 0) std::abort();
  if (::symlink("/dev/null", "Postvane.log") != 0) std::abort();
  if (std::atexit(removeWorkFolder) != 0) std::abort();
  return 0;
}

// Uses each input as a header text, and a short one also as a bare date value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string from = gPart(text, "From"), to = gPart(text, "To"), date = gPart(text, "Date");
  checkLookup(text, "From", from);
  checkLookup(text, "To", to);
  checkLookup(text, "Date", date);
  checkCuts(text, to, date);
  checkTwin(text, from, to, date);
  require(support::firstDisagreement(text) == 0,
          "the stream search gives the whole-text values at every block size", text);
  std::string part = datePart(date);
  if (part != kNotFound) checkConversion(part);
  // Lets the fuzzer reach the date parser without first having to form a Date header; 64 bytes
  // leave ample room around a 26-byte date.
  if (size <= 64) checkConversion(text);
  return 0;
}
