// The message reader and the date stamp conversion seen through whole runs:
// what they log, and the names under which the copies are filed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/support/line_ends.h"

namespace {

using e2e::conversionLine;
using e2e::kNumericLayout;
using e2e::kZeroStamp;
using e2e::kZoneLayout;
using support::crlfTwin;

// One message and what a run over it must give. `bytes` is the whole file as written to disk, line
// ends included. `readLines` is the log text for that message: the header line, then a conversion
// line if a date was found.
struct WorkedExample {
  const char* why;
  std::string bytes;
  std::string readLines;
  // These stand in the order that message() is called with, recipient before sender. All three are
  // strings, so a swap would still compile. `to` is the folder of the first recipient only, while
  // `readLines` shows the whole list: "bo.lind, cleo, dan" is logged in full and filed under
  // "bo.lind".
  std::string stamp, to, from;
};

// Each example gets a run of its own, and the log, the stamp and the two folders are checked
// together. In the first, the angle brackets reduce "Bo Lind <bo.lind>, cleo" to "bo.lind", and
// the date loses "Tue, " and " (CET)" before it is converted. The offset +0100 does not move the
// clock, so 10:13:05 becomes 101305.
TEST(MessageReading, WorkedExamplesThroughTheWholeRun) {
  // The first two examples spell out the conversion line, so they hold even if conversionLine()
  // changes; "Fromat" is part of that expected text. The last example shows what is not taken as a
  // header: "FROM:" in capitals, "To:" with no space after it, and "Date:" followed by a tab. With
  // no date found, no conversion line is expected.
  const WorkedExample examples[] = {
      {"CR LF, display names, two recipients, weekday and comment",
       "Reply-To: cleo\r\nFrom: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\n"
       "Subject: Report\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n\r\nHello\r\n",
       "From: anna.berg To: bo.lind Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n"
       "Date Convert From: 13 Jan 2015 10:13:05 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700 "
       "To: 2015-01-13-101305\r\n",
       "2015-01-13-101305", "bo.lind", "anna.berg"},
      {"several recipients without angle brackets",
       "From: anna.berg\r\nTo: bo.lind, cleo, dan\r\nDate: Fri, 9 Jan 2015 17:02:44 -0500\r\n\r\n",
       "From: anna.berg To: bo.lind, cleo, dan Date: Fri, 9 Jan 2015 17:02:44 -0500\r\n"
       "Date Convert From: 9 Jan 2015 17:02:44 -0500 By Fromat: 2 Jan 2006 15:04:05 -0700 "
       "To: 2015-01-09-170244\r\n",
       "2015-01-09-170244", "bo.lind", "anna.berg"},
      {"lower-case names and bare line feeds keep each value whole",
       "from: anna.berg\nto: bo.lind, cleo\ndate: Fri, 9 Jan 2015 17:02:44 -0500\n\n",
       "From: anna.berg To: bo.lind, cleo Date: Fri, 9 Jan 2015 17:02:44 -0500\r\n" +
           conversionLine("9 Jan 2015 17:02:44 -0500", kNumericLayout, "2015-01-09-170244"),
       "2015-01-09-170244", "bo.lind", "anna.berg"},
      {"empty file", "", "From: NotFound To: NotFound Date: NotFound\r\n", "NotFound", "NotFound",
       "NotFound"},
      {"none of the three lines", "Subject: hi\r\nFROM: anna\r\nTo:bo\r\n\r\nDate:\tnow\r\n",
       "From: NotFound To: NotFound Date: NotFound\r\n", "NotFound", "NotFound", "NotFound"},
  };
  for (const WorkedExample& e : examples) {
    SCOPED_TRACE(e.why);
    // The folder and the model are new for each example, since all of them use the name a.eml and
    // an earlier example's log and copies would otherwise still be there.
    e2e::Scratch dir;
    dir.write("a.eml", e.bytes);
    e2e::ExpectedRun expected;
    expected.startFrom(dir).message("a.eml", e.readLines, e.stamp, e.to, e.from);
    // The run is an argument of check(), so it has finished before check() begins to compare. The
    // message must be written and the model told of it before this line.
    expected.check(dir, dir.run());
  }
}

// The cuts of the To and Date values, and the "NotFound" test made after
// them, as one run over several messages.
TEST(MessageReading, CutsTheFirstRecipientAndTheDatePart) {
  // `to` and `date` are the raw header values, and `folder` is the recipient's folder after the
  // cut. The sender is not stored: it is "s" plus the case's position counted from 1, and
  // `readLines` repeats it. A case put in the middle therefore means renumbering the ones after
  // it.
  struct Case {
    std::string to, date, readLines, stamp, folder;
  };
  // In the first case the recipient is cut at the comma, giving the folder "Lind", and the date
  // loses both its weekday and everything from " (" on. The second date has no comma and keeps its
  // "(CET)", so it fails to parse and takes kZeroStamp. "Tue," leaves an empty date, which fails
  // too. "x, NotFound (y)" is cut down to "NotFound" and then counts as no date, so no conversion
  // is logged. In the last case the text in angle brackets replaces the whole value.
  const std::vector<Case> cases = {
      {"Lind, Bo", "Tue, 13 Jan 2015 10:13:05 +0100 (CET) (x)",
       "From: s1 To: Lind, Bo Date: Tue, 13 Jan 2015 10:13:05 +0100 (CET) (x)\r\n" +
           conversionLine("13 Jan 2015 10:13:05 +0100", kNumericLayout, "2015-01-13-101305"),
       "2015-01-13-101305", "Lind"},
      {"r2", "13 Jan 2015 10:13:05 +0100 (CET)",
       "From: s2 To: r2 Date: 13 Jan 2015 10:13:05 +0100 (CET)\r\n" +
           conversionLine("13 Jan 2015 10:13:05 +0100 (CET)", kZoneLayout, kZeroStamp,
                          "parsing time \"13 Jan 2015 10:13:05 +0100 (CET)\" as \"2 Jan 2006 "
                          "15:04:05 MST\": cannot parse \"+0100 (CET)\" as \"MST\""),
       kZeroStamp, "r2"},
      {"r3", "Tue,",
       "From: s3 To: r3 Date: Tue,\r\n" +
           conversionLine("", kZoneLayout, kZeroStamp,
                          "parsing time \"\" as \"2 Jan 2006 15:04:05 MST\": cannot parse \"\" "
                          "as \"2\""),
       kZeroStamp, "r3"},
      {"r4", "x, NotFound (y)", "From: s4 To: r4 Date: x, NotFound (y)\r\n", "NotFound", "r4"},
      {"r5", "Tue, 13 Jan 2015 <x> 10:13:05 +0100",
       "From: s5 To: r5 Date: x\r\n" +
           conversionLine("x", kZoneLayout, kZeroStamp,
                          "parsing time \"x\" as \"2 Jan 2006 15:04:05 MST\": cannot parse \"x\" "
                          "as \"2\""),
       kZeroStamp, "r5"},
  };
  // All cases share one run. Three of them end in kZeroStamp, but each has its own sender and
  // recipient, so no two copies meet in a folder and none gets a number.
  e2e::Scratch dir;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // There is no padding here, so the file names sort in the order of the cases only up to nine
    // of them; "m10.eml" would sort before "m2.eml". number() further down pads for this.
    std::string n = std::to_string(k + 1);
    dir.write("m" + n + ".eml", "From: s" + n + "\r\nTo: " + cases[k].to +
                                    "\r\nDate: " + cases[k].date + "\r\n\r\nx\r\n");
  }
  e2e::ExpectedRun expected;
  expected.startFrom(dir);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string n = std::to_string(k + 1);
    expected.message("m" + n + ".eml", c.readLines, c.stamp, c.folder, "s" + n);
  }
  expected.check(dir, dir.run());
}

// `date` carries no weekday and no comment, so the header value is also the exact text expected in
// the conversion line. It must not be empty, because its last character is read to pick the
// layout.
struct ZoneCase {
  std::string date, stamp;
};

// Each value goes through a run whose local zone is `tz`; each message has
// its own recipient and sender, so the copy names show the stamps.
void expectStampsInZone(const std::string& tz, const std::vector<ZoneCase>& cases) {
  SCOPED_TRACE("TZ=" + tz);
  e2e::Scratch dir;
  // Numbers count from 1 and are padded to two digits, "01" to "99", so that file names sort in
  // the order of the table; the New York table already goes past nine.
  auto number = [](std::size_t k) {
    std::string n = std::to_string(k + 1);
    if (n.size() < 2) n.insert(n.begin(), '0');
    return n;
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::string n = number(k);
    dir.write("m" + n + ".eml",
              "From: s" + n + "\r\nTo: r" + n + "\r\nDate: " + cases[k].date + "\r\n\r\n");
  }
  // The model is given the same zone that the run gets through `options.tz` below; the two must
  // stay alike.
  e2e::ExpectedRun expected(tz);
  expected.startFrom(dir);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const ZoneCase& c = cases[k];
    std::string n = number(k);
    // The last character alone decides: "-0500" and "+9990" end in 0 and take the numeric layout,
    // while "EST" and "GMT+1" take the zone layout. An offset such as +0545 would be expected
    // under the zone layout.
    const std::string& layout = c.date.back() == '0' ? kNumericLayout : kZoneLayout;
    expected.message(
        "m" + n + ".eml",
        e2e::headerLine("s" + n, "r" + n, c.date) + conversionLine(c.date, layout, c.stamp),
        c.stamp, "r" + n, "s" + n);
  }
  e2e::RunOptions options;
  options.tz = tz;
  expected.check(dir, dir.run(options));
}

// A name of the local zone's other entry shifts the clock by the difference
// of the two offsets; any name the zone does not bear keeps the clock.
TEST(DateZones, NewYorkShiftsEstAndEdtOnly) {
  // EST is five hours behind UTC and EDT four. 10:22:33 EST in July is 15:22:33 UTC, which New
  // York's clocks show as 11:22:33. 31 June rolls over to 1 July, and the added hour then carries
  // 23:30 into 2 July. On 13 March 02:30 EST falls in the skipped hour and comes out as 03:30. On
  // 6 November 01:30 happens twice, and each name picks its own occurrence, so both keep the
  // clock. A numeric offset never shifts: -0500 in July stays at 10:22:33 where EST would not.
  expectStampsInZone("America/New_York", {
                                             {"15 Jul 2016 10:22:33 EST", "2016-07-15-112233"},
                                             {"15 Jan 2016 10:22:33 EDT", "2016-01-15-092233"},
                                             {"15 Jan 2016 10:22:33 EST", "2016-01-15-102233"},
                                             {"15 Jul 2016 10:22:33 EDT", "2016-07-15-102233"},
                                             {"1 Jan 2016 00:30:00 EDT", "2015-12-31-233000"},
                                             {"31 Jun 2016 23:30:00 EST", "2016-07-02-003000"},
                                             {"13 Mar 2016 01:30:00 EST", "2016-03-13-013000"},
                                             {"13 Mar 2016 02:30:00 EST", "2016-03-13-033000"},
                                             {"6 Nov 2016 01:30:00 EDT", "2016-11-06-013000"},
                                             {"6 Nov 2016 01:30:00 EST", "2016-11-06-013000"},
                                             {"15 Jul 2016 10:22:33 -0500", "2016-07-15-102233"},
                                             {"15 Jul 2016 10:22:33 UTC", "2016-07-15-102233"},
                                             {"15 Jul 2016 10:22:33 GMT", "2016-07-15-102233"},
                                             {"15 Jul 2016 10:22:33 BST", "2016-07-15-102233"},
                                             {"15 Jul 2016 10:22:33 CST", "2016-07-15-102233"},
                                             {"15 Mar 2016 10:22:33 +9990", "2016-03-15-102233"},
                                         });
}

// A date is converted by the rules of its own year: in 2006 New York's
// summer time began on 2 April and ended on 29 October, in 2026 it began
// on 8 March and ends on 1 November.
TEST(DateZones, OldDatesTakeTheRulesOfTheirYear) {
  // The two rows for 15 March EST tell the rules apart: the clock is kept in 2006, when summer
  // time had not begun, and moves to 11:00 in 2026. Applying the later rules to 2006 would also
  // shift 2 November EST, since summer time would then last until 5 November.
  expectStampsInZone("America/New_York", {
                                             {"15 Mar 2006 10:00:00 EST", "2006-03-15-100000"},
                                             {"3 Apr 2006 10:00:00 EST", "2006-04-03-110000"},
                                             {"2 Nov 2006 10:00:00 EST", "2006-11-02-100000"},
                                             {"2 Nov 2006 10:00:00 EDT", "2006-11-02-090000"},
                                             {"15 Mar 2026 10:00:00 EST", "2026-03-15-110000"},
                                             {"15 Mar 2026 10:00:00 EDT", "2026-03-15-100000"},
                                         });
}

// GMT in summer gains an hour and BST in winter loses one. Summer time began on 27 March 2016 at
// 01:00 GMT, so 00:30 GMT is kept and 01:30 GMT becomes 02:30. "GMT+1" is not a name the zone
// bears, so it is neither read as GMT nor as an offset, and the clock stays.
TEST(DateZones, LondonShiftsGmtAndBstOnly) {
  expectStampsInZone("Europe/London", {
                                          {"15 Jul 2016 10:22:33 GMT", "2016-07-15-112233"},
                                          {"15 Mar 2016 10:22:33 GMT", "2016-03-15-102233"},
                                          {"15 Jul 2016 10:22:33 BST", "2016-07-15-102233"},
                                          {"15 Jan 2016 10:22:33 BST", "2016-01-15-092233"},
                                          {"1 Jan 2016 00:30:00 BST", "2015-12-31-233000"},
                                          {"31 Jun 2016 23:30:00 GMT", "2016-07-02-003000"},
                                          {"27 Mar 2016 00:30:00 GMT", "2016-03-27-003000"},
                                          {"27 Mar 2016 01:30:00 GMT", "2016-03-27-023000"},
                                          {"15 Jul 2016 10:22:33 GMT+1", "2016-07-15-102233"},
                                          {"15 Jul 2016 10:22:33 UTC", "2016-07-15-102233"},
                                          {"15 Jul 2016 10:22:33 EST", "2016-07-15-102233"},
                                          {"15 Jul 2016 10:22:33 +0100", "2016-07-15-102233"},
                                      });
}

// A zone whose standard and summer entries share one abbreviation: the
// offset of the entry in force then is taken, so the clock is kept in both
// seasons.
TEST(DateZones, OneNameForBothEntriesTakesTheEntryInForce) {
  // In this POSIX form the sign is reversed: -10 means ten hours ahead of UTC, and -11 is the
  // summer entry, in force from the first Sunday of October to the first Sunday of April. Were the
  // standard entry taken in January, 10:22:33 would come out as 11:22:33. AEDT is unknown to this
  // zone and keeps the clock.
  expectStampsInZone("AEST-10AEST-11,M10.1.0,M4.1.0/3",
                     {
                         {"15 Jan 2016 10:22:33 AEST", "2016-01-15-102233"},
                         {"15 Jul 2016 10:22:33 AEST", "2016-07-15-102233"},
                         {"15 Jul 2016 10:22:33 AEDT", "2016-07-15-102233"},
                     });
}

// --- bare line feeds and CR LF --------------------------------------------

// Mail as Unix systems store it: bare line feeds, folded lines, 8-bit
// bytes, lower-case names, a zone name, dates without a zone, a bare
// carriage return inside a value, and files that mix both line ends.
const std::pair<const char*, const char*> kUnixMailbox[] = {
    {"invoice.eml",
     "Return-Path: <list-bounces@lists.example>\n"
     "Received: from mx.example (mx.example [192.0.2.1])\n"
     "\tby mail.example; Tue, 3 Mar 2009 11:12:13 -0800\n"
     "From: Marta Kowalczyk <marta.kowalczyk@northwind.example>\n"
     "To: billing@paperclip.example\n"
     "Subject: =?iso-8859-2?Q?Faktura?=\n"
     "Date: Tue, 3 Mar 2009 11:12:13 -0800\n"
     "MIME-Version: 1.0\n\n"
     "Za\xb3\xb1"
     "czam faktur\xea.\n"},
    {"list.eml",
     "from: notmuch@notmuchmail.org\n"
     "to: \"You There\" <you@there.com>,\n\tother@there.com\n"
     "date: Wed, 18 Nov 2009 01:02:03 -0700\n"
     "subject: a folded recipient line\n\nbody\n"},
    {"mixed.eml",
     "From: anna.berg@example.org\r\nTo: bo.lind@example.org\n"
     "Date: Fri, 9 Jan 2015 17:02:44 -0500\r\n\nbody\r\nmore\n"},
    {"quoted.eml",
     "From: \"Berg, Anna\" <anna@x.example>\nTo: <bo@x.example>\n"
     "Date: Mon, 2 Feb 2015 08:00:00 +0000\n\n"},
    {"zone.eml", "From: cleo@example.net\nTo: dan@example.net\nDate: 15 Jul 2016 10:22:33 GMT\n\n"},
    {"nozone.eml",
     "From: cleo@example.net\nTo: dan@example.net\nDate: Thu, 1 Jan 1970 00:00:00\n\n"},
    {"eight-bit.eml",
     "From: j\xc3\xb6rg@example.de\nTo: ren\xe9@example.fr\nDate: Sat, 29 Feb 2020 23:59:59 "
     "+0100\n\n"},
    {"return.eml",
     "From: e\rf@example.com\nTo: g@example.com\nDate: 1 Jan 2001 00:00:00 +0000\n\n"},
    {"headless.eml", "Subject: nothing to go by\n\nhi\n"},
    {"end-of-file.eml", "To: h@example.com\nFrom: i@example.com"},
};

// Keeps the paths and drops the contents, so that two trees can be compared where only the bytes
// may differ.
std::set<std::string> namesOf(const e2e::Tree& tree) {
  std::set<std::string> names;
  for (const auto& [path, bytes] : tree) names.insert(path);
  return names;
}

// Only the line ends differ between the two mailboxes, so only the bytes
// of the copies and backups may differ between the two runs.
TEST(MessageReading, BareLineFeedMailAndItsCrLfTwinAreFiledAlike) {
  e2e::Scratch bare, twin;
  for (const auto& [name, bytes] : kUnixMailbox) {
    // An entry that already had CR LF throughout would equal its twin and prove nothing, so the
    // test stops here. New mailbox entries need at least one bare line feed.
    ASSERT_NE(crlfTwin(bytes), bytes) << name << " has no bare line feed";
    bare.write(name, bytes);
    twin.write(name, crlfTwin(bytes));
  }
  e2e::RunResult fromBare = bare.run(), fromTwin = twin.run();
  EXPECT_EQ(fromBare.exitCode, 0);
  EXPECT_EQ(fromTwin.exitCode, 0);
  // The two runs are measured against each other and not against a model, so a misreading common
  // to both would pass here. The fixed names checked at the end are what would catch one in
  // invoice.eml.
  EXPECT_TRUE(e2e::sameText(e2e::maskBanners(fromBare.logAppended),
                            e2e::maskBanners(fromTwin.logAppended)));
  EXPECT_EQ(fromBare.stderrBytes, fromTwin.stderrBytes);
  EXPECT_EQ(namesOf(bare.files()), namesOf(twin.files()));
  // And the bare mailbox's addresses and stamps are whole.
  EXPECT_TRUE(bare.exists(e2e::rootName() + "/marta.kowalczyk@northwind.example/"
                                            "2009-03-03-111213-S.eml"));
  // The recipient's side of the same message. The stamp is the header's own clock, 11:12:13, with
  // the -0800 not applied.
  EXPECT_TRUE(bare.exists(e2e::rootName() + "/billing@paperclip.example/"
                                            "2009-03-03-111213-R.eml"));
}

}  // namespace
