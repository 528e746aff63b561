/*
 * Checks the date conversion against tables of values, comparing both the stamp and the exact log
 * text. The table tests go through convert, which runs cDate on an in-memory system and cuts out
 * what that call logged; expectAll compares this with the text that conversionLog builds. Further
 * tests give the system a Central European zone to see named zones shift the clock, and call
 * formatStamp and parseDate directly for fields that the stamp alone would not show.
 */
#include "headers/date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/fake/fake_system.h"

namespace {

using postvane::cDate;
using postvane::DateFields;
using postvane::formatStamp;
using postvane::parseDate;

// The layouts and the zero stamp are spelled out here instead of taken from the header, so a
// change to the header's constants shows up as a failing test.
const std::string N = "2 Jan 2006 15:04:05 -0700";
const std::string Z = "2 Jan 2006 15:04:05 MST";
const std::string kZero = "0001-01-01-000000";

// cDate logs through the run's system; the in-memory one keeps the log, so
// no test needs a folder of its own or a change of working directory. Its
// local zone is UTC, which bears none of the examples' zone names but UTC.
class DateConversion : public ::testing::Test {
 protected:
  // Converts `t` and gives the stamp; `logged` gets what the call logged.
  std::string convert(const std::string& t, std::string& logged) {
    // The log grows through all examples of a test, so its length before the call marks where this
    // call's text begins.
    std::size_t before = fs_.fileBytes("Postvane.log").size();
    std::string stamp = cDate(run_, t);
    logged = fs_.fileBytes("Postvane.log").substr(before);
    return stamp;
  }

  // Declared before run_, which is built on it: members are initialised in the order of
  // declaration.
  sys::FakeSystem fs_;
  postvane::Run run_{fs_};
};

// `layout` is a reference and must name a string that outlives the table, as N and Z do; a
// temporary would dangle. It states which layout cDate is expected to choose.
struct Example {
  std::string t;
  const std::string& layout;
  std::string error;  // the parser's text, empty when the value is read
  std::string stamp;
};

// The error block stands between the layout and the stamp, since cDate checks the error before it
// logs the result. The first part shows the value as passed in, whereas the error text quotes it
// after cutting and padding.
std::string conversionLog(const Example& e) {
  std::string block = e.error.empty() ? "" : "\r\n---\r\n" + e.error + "\r\n---\r\n";
  return "Date Convert From: " + e.t + " By Fromat: " + e.layout + block + " To: " + e.stamp +
         "\r\n";
}

class DateExamples : public DateConversion {
 protected:
  // EXPECT rather than ASSERT lets the remaining examples run after a mismatch, and the trace
  // names the value that failed.
  void expectAll(const std::vector<Example>& examples) {
    for (const Example& e : examples) {
      SCOPED_TRACE("value '" + e.t + "'");
      std::string logged;
      EXPECT_EQ(convert(e.t, logged), e.stamp);
      EXPECT_EQ(logged, conversionLog(e));
    }
  }
};

// The clock stays as written whatever the offset, so +0100 and -1200 stamp alike. The form of an
// offset is checked, not its size: "+9990" passes, and so does "+-1-0", whose pairs "-1" and "-0"
// are each a sign and a digit. For "x0100" the error quotes "" because the five bytes are already
// consumed.
TEST_F(DateExamples, NumericOffsetLayoutChosenByALastZero) {
  expectAll({
      {"15 Mar 2016 10:22:33 +0100", N, "", "2016-03-15-102233"},
      {"5 Mar 2016 10:22:33 +0100", N, "", "2016-03-05-102233"},
      {"05 mar 2016 9:05:07 -0800", N, "", "2016-03-05-090507"},
      {"15 Mar 2016 23:59:59 -1200", N, "", "2016-03-15-235959"},
      {"15 Mar 2016 10:22:33 +9990", N, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 -0000", N, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 +-1-0", N, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 x0100", N,
       R"(parsing time "15 Mar 2016 10:22:33 x0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "" as "-0700")",
       kZero},
  });
}

// Values longer than 26 bytes are cut to 26; values of exactly 24 get "00".
TEST_F(DateExamples, NumericOffsetLayoutCutsAndPads) {
  // The length decides, not the content. "5 Mar 2016 9:22:33 +0100" also has 24 bytes, so its
  // complete offset gets "00" and these are left as extra text. A one-digit day with a trailing
  // comment keeps one space after the cut. A second space before the time pushes the last digit
  // past byte 26 and leaves "+010", too short for an offset. "GMT+10" is cut to "GMT+1", whose
  // five bytes are taken as an offset and refused.
  expectAll({
      {"15 Mar 2016 10:22:33 +10", N, "", "2016-03-15-102233"},
      {"5 Mar 2016 9:22:33 +0100", N,
       R"(parsing time "5 Mar 2016 9:22:33 +010000": extra text: 00)", kZero},
      {"9 Jan 2015 17:02:44 -050", N, R"(parsing time "9 Jan 2015 17:02:44 -05000": extra text: 0)",
       kZero},
      {"15 Mar 16 10:22:33 +0100", N,
       R"(parsing time "15 Mar 16 10:22:33 +010000" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "0:22:33 +010000" as "2006")",
       kZero},
      {"15 Mar 2016 10:22:33 +0100 GMT+01:00", N, "", "2016-03-15-102233"},
      {"5 Mar 2016 10:22:33 +0100 GMT+01:00", N,
       R"(parsing time "5 Mar 2016 10:22:33 +0100 ": extra text:  )", kZero},
      {"5 Mar 2016  10:22:33 +0100", N, "", "2016-03-05-102233"},
      {"15 Mar 2016  10:22:33 +0100", N,
       R"(parsing time "15 Mar 2016  10:22:33 +010" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "+010" as "-0700")",
       kZero},
      {"Tue 15 Mar 2016 10:22:33 +0100", N,
       R"(parsing time "Tue 15 Mar 2016 10:22:33 +" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "Tue 15 Mar 2016 10:22:33 +" as "2")",
       kZero},
      {"15 March 2016 10:22:33 +0100", N,
       R"(parsing time "15 March 2016 10:22:33 +01" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "ch 2016 10:22:33 +01" as " ")",
       kZero},
      {"15 Mar 2016 10:22:33 GMT+10", N,
       R"(parsing time "15 Mar 2016 10:22:33 GMT+1" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "" as "-0700")",
       kZero},
  });
}

// The accepted names keep the clock because the fake system's zone bears none of them, and UTC is
// not looked up. The long fraction shows that its digits are skipped, not converted. Among the
// refused, "GMT+13" and "GMT-15" lie just outside the hour range and leave their sign and digits
// as extra text, while "ABCD", "ABCDE" and "ABCDET" fail on the missing T or on the sixth capital.
TEST_F(DateExamples, ZoneNameLayoutForEveryOtherLastByte) {
  // The middle of the error text, from the quote that closes the value to the one that opens the
  // unread rest.
  const std::string mst = R"(" as "2 Jan 2006 15:04:05 MST": cannot parse ")";
  expectAll({
      {"15 MAR 2016 10:22:33 UTC", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 GMT", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 EDT", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 GMT+2", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 GMT-14", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 GMT+12", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 GMT+003", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 CHADT", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 ChST", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 MeST", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 WAST", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33.25 GMT", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33.123456789 CET", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33.12345678901234567890 CET", Z, "", "2016-03-15-102233"},
      {"15 Mar 2016 10:22:33 EST5EDT", Z,
       R"(parsing time "15 Mar 2016 10:22:33 EST5EDT": extra text: 5EDT)", kZero},
      {"15 Mar 2016 10:22:33 GMT+13", Z,
       R"(parsing time "15 Mar 2016 10:22:33 GMT+13": extra text: +13)", kZero},
      {"15 Mar 2016 10:22:33 GMT-15", Z,
       R"(parsing time "15 Mar 2016 10:22:33 GMT-15": extra text: -15)", kZero},
      {"15 Mar 2016 10:22:33 GMT+0X", Z,
       R"(parsing time "15 Mar 2016 10:22:33 GMT+0X": extra text: +0X)", kZero},
      {"15 Mar 2016 10:22:33 GMT+", Z, R"(parsing time "15 Mar 2016 10:22:33 GMT+": extra text: +)",
       kZero},
      {"15 Mar 2016 10:22:33 UTCX", Z, R"(parsing time "15 Mar 2016 10:22:33 UTCX": extra text: X)",
       kZero},
      {"15 Mar 2016 10:22:33 +0545", Z,
       "parsing time \"15 Mar 2016 10:22:33 +0545" + mst + "+0545\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 +9999", Z,
       "parsing time \"15 Mar 2016 10:22:33 +9999" + mst + "+9999\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 cet", Z,
       "parsing time \"15 Mar 2016 10:22:33 cet" + mst + "cet\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 Z", Z,
       "parsing time \"15 Mar 2016 10:22:33 Z" + mst + "Z\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 UT", Z,
       "parsing time \"15 Mar 2016 10:22:33 UT" + mst + "UT\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 ABCD", Z,
       "parsing time \"15 Mar 2016 10:22:33 ABCD" + mst + "ABCD\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 ABCDE", Z,
       "parsing time \"15 Mar 2016 10:22:33 ABCDE" + mst + "ABCDE\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 ABCDET", Z,
       "parsing time \"15 Mar 2016 10:22:33 ABCDET" + mst + "ABCDET\" as \"MST\"", kZero},
      {"15 Mar 2016 10:22:33 AB1", Z,
       "parsing time \"15 Mar 2016 10:22:33 AB1" + mst + "AB1\" as \"MST\"", kZero},
  });
}

// The quoted rest shows how far the read came. "15 Mar 2016" ends where a space may be missing, so
// the hour reports it; "10:5:07" fails because minutes need two digits, though an hour may have
// one. In "201x" the text after the four bytes is quoted, but in "x016" the year itself, since its
// first byte is checked apart. An empty value has no last zero and so gets the zone name layout.
TEST_F(DateExamples, EachElementFailsWithItsOwnText) {
  expectAll({
      {"", Z, R"(parsing time "" as "2 Jan 2006 15:04:05 MST": cannot parse "" as "2")", kZero},
      {" 5 Mar 2016 10:22:33 +0100", N,
       R"(parsing time " 5 Mar 2016 10:22:33 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse " 5 Mar 2016 10:22:33 +0100" as "2")",
       kZero},
      {"15\tMar 2016 10:22:33 +0100", N,
       "parsing time \"15\tMar 2016 10:22:33 +0100\" as \"2 Jan 2006 15:04:05 -0700\": "
       "cannot parse \"\tMar 2016 10:22:33 +0100\" as \" \"",
       kZero},
      {"15 Mxr 2016 10:22:33 +0100", N,
       R"(parsing time "15 Mxr 2016 10:22:33 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "Mxr 2016 10:22:33 +0100" as "Jan")",
       kZero},
      {"15 Mar 201x 10:22:33 +0100", N,
       R"(parsing time "15 Mar 201x 10:22:33 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse " 10:22:33 +0100" as "2006")",
       kZero},
      {"15 Mar x016 10:22:33 +0100", N,
       R"(parsing time "15 Mar x016 10:22:33 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "x016 10:22:33 +0100" as "2006")",
       kZero},
      {"15 Mar 2016 10.22:33 +0100", N,
       R"(parsing time "15 Mar 2016 10.22:33 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse ".22:33 +0100" as ":")",
       kZero},
      {"15 Mar 2016 10:5:07 +0100", N,
       R"(parsing time "15 Mar 2016 10:5:07 +0100" as "2 Jan 2006 15:04:05 -0700": )"
       R"(cannot parse "5:07 +0100" as "04")",
       kZero},
      {"15 Mar 2016 10:22:3 GMT", Z,
       R"(parsing time "15 Mar 2016 10:22:3 GMT" as "2 Jan 2006 15:04:05 MST": )"
       R"(cannot parse "3 GMT" as "05")",
       kZero},
      {"15 Mar 2016 10:22:33. GMT", Z,
       R"(parsing time "15 Mar 2016 10:22:33. GMT" as "2 Jan 2006 15:04:05 MST": )"
       R"(cannot parse ". GMT" as " ")",
       kZero},
      {"15 Mar 2016", Z,
       R"(parsing time "15 Mar 2016" as "2 Jan 2006 15:04:05 MST": cannot parse "" as "15")",
       kZero},
      {"15 Mar 2016 10:22:33 ", Z,
       R"(parsing time "15 Mar 2016 10:22:33 " as "2 Jan 2006 15:04:05 MST": )"
       R"(cannot parse "" as "MST")",
       kZero},
  });
}

// Each value is one that has the right form but lies above the limit, such as hour 24 or second
// 60. These texts name the field and leave out the layout, unlike those for a part that does not
// fit.
TEST_F(DateExamples, NumbersOutOfRange) {
  expectAll({
      {"32 Mar 2016 10:22:33 +0100", N,
       R"(parsing time "32 Mar 2016 10:22:33 +0100": day out of range)", kZero},
      {"15 Mar 2016 24:00:00 +0100", N,
       R"(parsing time "15 Mar 2016 24:00:00 +0100": hour out of range)", kZero},
      {"15 Mar 2016 10:60:00 +0100", N,
       R"(parsing time "15 Mar 2016 10:60:00 +0100": minute out of range)", kZero},
      {"15 Mar 2016 10:22:60 +0100", N,
       R"(parsing time "15 Mar 2016 10:22:60 +0100": second out of range)", kZero},
      // The range is checked before the next part is looked at.
      {"99 Xyz", Z, R"(parsing time "99 Xyz": day out of range)", kZero},
      {"15 Mar 2016 10:22:99.5 GMT", Z,
       R"(parsing time "15 Mar 2016 10:22:99.5 GMT": second out of range)", kZero},
  });
}

// The parser allows days 0 to 31 in every month, and the stamp counts on from the first: 31
// February 2016 is 30 days after 1 February, which in a leap year is 2 March. Day 0 is the day
// before the first, so March of 2000 and of 1900 tell the leap century year from the common one.
TEST_F(DateExamples, DaysRollOverTheMonthsEnd) {
  expectAll({
      {"31 Feb 2016 10:22:33 +0100", N, "", "2016-03-02-102233"},
      {"31 Apr 2015 10:22:33 +0100", N, "", "2015-05-01-102233"},
      {"29 Feb 2015 10:22:33 +0100", N, "", "2015-03-01-102233"},
      {"0 Mar 2016 10:22:33 +0100", N, "", "2016-02-29-102233"},
      {"00 Mar 2015 10:22:33 +0100", N, "", "2015-02-28-102233"},
      {"0 Jan 2016 10:22:33 +0100", N, "", "2015-12-31-102233"},
      {"31 Dec 2016 10:22:33 +0100", N, "", "2016-12-31-102233"},
      {"0 Mar 2000 00:00:00 UTC", Z, "", "2000-02-29-000000"},
      {"0 Mar 1900 00:00:00 UTC", Z, "", "1900-02-28-000000"},
  });
}

// Year 0 also takes the day count through its branch for negative years. The first of January of
// year 1 is read without error yet stamps the same as a failure, so only the log tells the two
// apart.
TEST_F(DateExamples, YearsBelowOneThousandArePaddedToFourDigits) {
  expectAll({
      {"15 Mar 0099 10:22:33 +0100", N, "", "0099-03-15-102233"},
      {"1 Jan 0000 00:00:00 +0000", N, "", "0000-01-01-000000"},
      {"1 Jan 0001 00:00:00 UTC", Z, "", kZero},
      {"31 Dec 9999 23:59:59 UTC", Z, "", "9999-12-31-235959"},
  });
}

// Central Europe in 2016: summer time from 27 March to 30 October, each
// time at 01:00 UTC.
void setCentralEurope2016(sys::FakeSystem& fs) {
  constexpr std::int64_t kSummerFrom = 1459040400, kSummerUntil = 1477789200;
  // The function returns the index of the entry in force, 0 for CET and 1 for CEST, so the order
  // of the list matters.
  fs.setZone({{"CET", 3600}, {"CEST", 7200}}, [](std::int64_t t) -> std::size_t {
    return t >= kSummerFrom && t < kSummerUntil ? 1 : 0;
  });
}

// A name of the local zone's other entry shifts the clock by the difference
// of the two offsets, also across the year's end, the month's end and the
// changes of the clock; any name the zone does not bear keeps the clock.
TEST_F(DateConversion, ShiftsOnlyTheNamesOfTheLocalZone) {
  // Must come before the first conversion, since the fake system's zone is UTC until then and no
  // name here would shift.
  setCentralEurope2016(fs_);
  struct Case {
    std::string t, stamp;
  };
  // CET in July is looked up at 09:22:33 UTC, when CEST is in force, so CET's own 3600 applies and
  // the local clock reads 11:22:33. On 27 March 02:30 CET is 01:30 UTC, already summer time, hence
  // 03:30. On 30 October both names give 02:30, because each is in force at the instant it
  // denotes. 31 June first rolls to 1 July, and the added hour then carries it into 2 July.
  const Case cases[] = {
      {"15 Jul 2016 10:22:33 CET", "2016-07-15-112233"},
      {"15 Jan 2016 10:22:33 CEST", "2016-01-15-092233"},
      {"15 Jan 2016 10:22:33 CET", "2016-01-15-102233"},
      {"15 Jul 2016 10:22:33 CEST", "2016-07-15-102233"},
      {"1 Jan 2016 00:30:00 CEST", "2015-12-31-233000"},
      {"31 Jun 2016 23:30:00 CET", "2016-07-02-003000"},
      {"27 Mar 2016 01:30:00 CET", "2016-03-27-013000"},
      {"27 Mar 2016 02:30:00 CET", "2016-03-27-033000"},
      {"30 Oct 2016 02:30:00 CEST", "2016-10-30-023000"},
      {"30 Oct 2016 02:30:00 CET", "2016-10-30-023000"},
      {"15 Jul 2016 10:22:33 +0100", "2016-07-15-102233"},
      {"15 Jul 2016 10:22:33 UTC", "2016-07-15-102233"},
      {"15 Jul 2016 10:22:33 EST", "2016-07-15-102233"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value '" + c.t + "'");
    std::string logged;
    // Only the stamp is compared here; `logged` just satisfies the signature.
    EXPECT_EQ(convert(c.t, logged), c.stamp);
  }
}

// Fills the fields directly, so formatStamp is tested without the parser.
TEST(DateStamp, WritesYearsWithAtLeastFourDigits) {
  sys::FakeSystem fs;
  struct Case {
    int year, month, day, hour, minute, second;
    std::string stamp;
  };
  const Case cases[] = {
      {0, 1, 1, 0, 0, 0, "0000-01-01-000000"},
      {5, 2, 3, 4, 5, 6, "0005-02-03-040506"},
      {99, 12, 31, 23, 59, 59, "0099-12-31-235959"},
      {999, 3, 15, 10, 22, 33, "0999-03-15-102233"},
      {1000, 3, 15, 10, 22, 33, "1000-03-15-102233"},
      {9999, 12, 31, 23, 59, 59, "9999-12-31-235959"},
  };
  for (const Case& c : cases) {
    // All three kinds of zone must give the same stamp: an offset is not applied, and the default
    // UTC system does not know "CET".
    for (auto zone : {DateFields::Zone::utc, DateFields::Zone::offset, DateFields::Zone::name}) {
      DateFields f;
      f.year = c.year, f.month = c.month, f.day = c.day;
      f.hour = c.hour, f.minute = c.minute, f.second = c.second;
      f.zone = zone;
      f.zoneName = "CET";
      EXPECT_EQ(formatStamp(fs, f), c.stamp);
    }
  }
  // Default fields are the zero instant, the stamp that a failed conversion gets.
  EXPECT_EQ(formatStamp(fs, DateFields()), kZero);
}

// One DateFields serves both calls on purpose: the first fills it, and the second must wipe what
// the first left.
TEST(DateParser, GivesTheFieldsOrTheZeroInstant) {
  DateFields f;
  // An error converts to true, so false means that the value was read.
  EXPECT_FALSE(parseDate("5 mAR 2016 9:05:07.5 GMT+2", Z, f));
  EXPECT_EQ(f.year, 2016);
  EXPECT_EQ(f.month, 3);
  EXPECT_EQ(f.day, 5);
  EXPECT_EQ(f.hour, 9);
  EXPECT_EQ(f.minute, 5);
  EXPECT_EQ(f.second, 7);
  EXPECT_EQ(f.zone, DateFields::Zone::name);
  // The hour stays part of the name; it is not turned into an offset.
  EXPECT_EQ(f.zoneName, "GMT+2");

  // The same kind of value under the other layout: "GMT+2" is five bytes long, so it is consumed
  // as an offset before it is refused, and the rest quoted is empty.
  sys::Error error = parseDate("5 Mar 2016 9:05:07 GMT+2", N, f);
  // Stops the test here when there is no error, as the message below would then mean nothing.
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(),
            R"(parsing time "5 Mar 2016 9:05:07 GMT+2" as "2 Jan 2006 15:04:05 -0700": )"
            R"(cannot parse "" as "-0700")");
  // Day, month and hour were read before the zone failed, yet none of them may reach the caller.
  EXPECT_EQ(f.year, 1);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.hour, 0);
  EXPECT_EQ(f.zone, DateFields::Zone::utc);
  sys::FakeSystem fs;
  EXPECT_EQ(formatStamp(fs, f), kZero);
}

}  // namespace
