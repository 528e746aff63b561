/*
 * Checks the text functions behind the reader as plain calls on strings, without a file system or
 * a log. Each test walks a table or a short list of inputs and compares exact bytes. The lookup
 * table serves twice: once against its expected values, and once to compare each text with its CR
 * LF twin. The later cuts, at the recipient's comma and around the date, are tested apart from the
 * lookup, so a lookup value here still carries whatever those cuts would remove.
 */
#include "headers/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/line_ends.h"

namespace {

using postvane::datePart;
using postvane::firstRecipient;
using postvane::gPart;
using support::crlfTwin;

// One call of gPart and the value it must give.
struct LookupCase {
  const char* why;
  // A std::string rather than a C string, so that a case can hold a zero byte.
  std::string text;
  // Given without the colon and space, which gPart adds itself before it searches.
  const char* name;
  std::string value;
};

// Some literals are split after a hex escape because the escape would otherwise take in following
// letters that are hex digits, such as the "a" of "anna" or the "F" of "From". The text with a
// zero byte needs its length spelt out, 12 bytes in and 4 out, or it would end at the zero. An
// empty value and "NotFound" are different results: "To:" without a space never matches, while
// "To: " with nothing after it matches and gives an empty value.
const LookupCase kLookupCases[] = {
    // Where a line matches.
    {"first line of the file", "From: anna\r\nTo: bo\r\n", "From", "anna"},
    {"first line, To", "To: bo\r\n", "To", "bo"},
    {"byte-order mark before the first name",
     "\xEF\xBB\xBF"
     "From: anna\r\n",
     "From", "NotFound"},
    {"any byte before the first name", " From: anna\r\n", "From", "NotFound"},
    {"Reply-To never matches To", "Reply-To: cleo\r\nFrom: anna\r\n", "To", "NotFound"},
    {"Delivered-To never matches To", "Delivered-To: cleo\r\n", "To", "NotFound"},
    {"Resent-From never matches From", "Resent-From: dan\r\n", "From", "NotFound"},
    {"Reply-To before the real To", "Reply-To: cleo\r\nTo: bo\r\n", "To", "bo"},
    {"body only", "Subject: x\r\n\r\nFrom: dan\r\n", "From", "dan"},
    {"header section wins over body", "From: anna\r\n\r\nFrom: dan\r\n", "From", "anna"},
    {"first of two header lines", "From: anna\r\nFrom: dan\r\n", "From", "anna"},
    {"exact pattern in the body beats lower case before it", "from: anna\r\n\r\nFrom: dan\r\n",
     "From", "dan"},
    {"lower case used when the exact pattern is nowhere", "X: 1\r\nfrom: anna\r\n", "From", "anna"},
    {"lower-case fallback on the first line", "date: x\r\n", "Date", "x"},
    {"mixed case is neither pattern", "fROM: anna\r\n", "From", "NotFound"},
    {"upper case is neither pattern", "FROM: anna\r\n", "From", "NotFound"},
    {"no space after the colon", "From:anna\r\n", "From", "NotFound"},
    {"tab after the colon", "From:\tanna\r\n", "From", "NotFound"},
    {"space before the colon", "From : anna\r\n", "From", "NotFound"},
    {"empty text", "", "From", "NotFound"},
    {"line feed only", "\n", "To", "NotFound"},
    // The value: rest of the line less the byte before the line feed.
    {"extra spaces are trimmed", "From:   anna  \r\n", "From", "anna"},
    {"bare line feed keeps the whole value", "From: anna\n", "From", "anna"},
    {"one character and a bare line feed", "From: x\n", "From", "x"},
    {"carriage return is the dropped byte", "From: x\r\n", "From", "x"},
    {"only one carriage return is dropped, the other trimmed", "From: x\r\r\n", "From", "x"},
    {"mixed line ends, bare first", "To: bo\nFrom: anna\r\n", "To", "bo"},
    {"mixed line ends, CR LF first", "To: bo\r\nFrom: anna\n", "From", "anna"},
    {"bare line feed after a closing bracket", "From: Anna <anna@x.example>\n", "From",
     "anna@x.example"},
    {"only the matched line counts", "From: anna\r\nbo\r\n", "From", "anna"},
    {"never cut at a comma", "From: anna, bo\r\n", "From", "anna, bo"},
    {"inner spaces stay", "Subject: a  b\r\n", "Subject", "a  b"},
    {"no-break space C2 A0 is trimmed",
     "From: \xC2\xA0"
     "anna\xC2\xA0\r\n",
     "From", "anna"},
    {"lone A0 is kept",
     "From: \xA0"
     "anna\xA0\r\n",
     "From",
     "\xA0"
     "anna\xA0"},
    {"any byte is kept",
     std::string("From: a\0\xFF"
                 "b\r\n",
                 12),
     "From",
     std::string("a\0\xFF"
                 "b",
                 4)},
    // Angle brackets.
    {"empty brackets", "From: <>\r\n", "From", ""},
    {"no closing bracket", "From: anna <anna.berg\r\n", "From", "anna <anna.berg"},
    {"closing bracket before the opening one", "To: a>b <c>\r\n", "To", "c"},
    {"only a closing bracket", "To: a>b\r\n", "To", "a>b"},
    {"first bracketed address", "To: <bo.lind>, <cleo>\r\n", "To", "bo.lind"},
    {"bracketed address wins over an earlier bare one", "To: cleo, Bo Lind <bo.lind>\r\n", "To",
     "bo.lind"},
    {"display name", "From: Anna Berg <anna.berg>\r\n", "From", "anna.berg"},
    {"inside of brackets is trimmed", "From: < anna >\r\n", "From", "anna"},
    {"brackets apply to Date", "Date: Tue, 13 Jan 2015 <x> 10:13:05 +0100\r\n", "Date", "x"},
    {"brackets on a line with a bare line feed", "To: <bo>\n", "To", "bo"},
    {"undisclosed recipients unchanged", "To: undisclosed-recipients:;\r\n", "To",
     "undisclosed-recipients:;"},
    // Folded lines are not joined.
    {"folded To", "To: Bo Lind <bo.lind>,\r\n Cleo <cleo>\r\n", "To", "bo.lind"},
    {"folded with nothing after the colon", "To:\r\n bo.lind\r\n", "To", "NotFound"},
    {"folded after a colon and a space", "To: \r\n bo.lind\r\n", "To", ""},
    // No line end after the matched line: the rest of the text.
    {"last line without a line end", "To: bo\r\nFrom: anna", "From", "anna"},
    {"last line without a line end, brackets", "From: Anna <anna>", "From", "anna"},
    {"bare carriage returns", "From: anna\rTo: bo\r", "From", "anna\rTo: bo"},
    {"pattern at the very end", "To: bo\r\nFrom: ", "From", ""},
    // Pattern directly followed by a bare line feed: empty.
    {"pattern then a bare line feed", "From: \nTo: bo\r\n", "From", ""},
    {"lower-case pattern then a bare line feed", "from: \n", "From", ""},
    {"marker comes out unchanged", "Date: NotFound\r\n", "Date", "NotFound"},
};

// A case passes through the whole chain: the exact pattern, then the lower-case one, the cut at
// the line's end, the brackets and the trim. For "To: a>b <c>" the closing bracket is sought only
// after the opening one, so the value is "c".
TEST(HeaderLookup, FindsTheFirstMatchingLineAndCutsItsValue) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(gPart(c.text, c.name), c.value);
  }
}

TEST(HeaderLookup, ReadsTheWorkedExamples) {
  // The brackets drop ", cleo" from the To value here, whereas the Date value keeps its weekday
  // and its comment, since removing those is left to datePart.
  const std::string crlf =
      "Reply-To: cleo\r\nFrom: Anna Berg <anna.berg>\r\nTo: Bo Lind <bo.lind>, cleo\r\n"
      "Subject: Report\r\nDate: Tue, 13 Jan 2015 10:13:05 +0100 (CET)\r\n\r\nHello\r\n";
  EXPECT_EQ(gPart(crlf, "From"), "anna.berg");
  EXPECT_EQ(gPart(crlf, "To"), "bo.lind");
  EXPECT_EQ(gPart(crlf, "Date"), "Tue, 13 Jan 2015 10:13:05 +0100 (CET)");

  // The exact patterns occur nowhere in this text, so all three values come from the lower-case
  // fallback. With no brackets to cut at, the To value keeps both recipients.
  const std::string bare =
      "from: anna.berg\nto: bo.lind, cleo\ndate: Fri, 9 Jan 2015 17:02:44 -0500\n\n";
  EXPECT_EQ(gPart(bare, "From"), "anna.berg");
  EXPECT_EQ(gPart(bare, "To"), "bo.lind, cleo");
  EXPECT_EQ(gPart(bare, "Date"), "Fri, 9 Jan 2015 17:02:44 -0500");
}

TEST(HeaderLookup, BareLineFeedsAndTheirCrLfTwinGiveTheSameValues) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.why);
    // The two results are compared with each other, not with the expected value, which the first
    // test already checks for the text as written.
    EXPECT_EQ(gPart(crlfTwin(c.text), c.name), gPart(c.text, c.name));
  }
}

// An input and what must be left of it, shared by the two tests below.
struct CutCase {
  std::string value, cut;
};

TEST(FirstRecipient, KeepsTheBytesBeforeTheFirstCommaUntrimmed) {
  // The cut goes by the comma alone, so "Lind, Bo" gives "Lind" and a leading comma gives an empty
  // recipient. The not-found marker has no comma and passes through whole, as fRead needs, because
  // it applies this cut even when no To line was found.
  const CutCase cases[] = {
      {"bo.lind, cleo, dan", "bo.lind"},
      {"Lind, Bo", "Lind"},
      {"bo.lind , cleo", "bo.lind "},
      {"bo.lind", "bo.lind"},
      {",cleo", ""},
      {"", ""},
      {"NotFound", "NotFound"},
      {"undisclosed-recipients:;", "undisclosed-recipients:;"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(firstRecipient(c.value), c.cut) << c.value;
}

TEST(DatePart, TakesWhatFollowsTheCommaAndPrecedesTheComment) {
  // The comma is looked for first and the parenthesis only in what follows it: "(x), 13 Jan" gives
  // "13 Jan", and "(x) Tue 13 Jan", having no comma, is returned untouched. Only the first comma
  // counts, so "a, b, c" gives "b, c". The no-break and ideographic spaces show that trimming
  // covers more than ASCII white space. "x, NotFound (y)" comes out equal to the marker, and fRead
  // would then skip the conversion.
  const CutCase cases[] = {
      {"Tue, 13 Jan 2015 10:13:05 +0100 (CET)", "13 Jan 2015 10:13:05 +0100"},
      {"Tue, 13 Jan 2015 10:13:05 +0100 (CET) (x)", "13 Jan 2015 10:13:05 +0100"},
      {"Fri, 9 Jan 2015 17:02:44 -0500", "9 Jan 2015 17:02:44 -0500"},
      {"13 Jan 2015 10:13:05 +0100 (CET)", "13 Jan 2015 10:13:05 +0100 (CET)"},
      {"Tue,", ""},
      {"Tue, (none)", ""},
      {"x, NotFound (y)", "NotFound"},
      {"Tue,\xC2\xA0"
       "13 Jan 2015 10:13:05 +0100\xE3\x80\x80(CET)",
       "13 Jan 2015 10:13:05 +0100"},
      {"a, b, c", "b, c"},
      {"(x) Tue 13 Jan", "(x) Tue 13 Jan"},
      {"(x), 13 Jan", "13 Jan"},
      {"Tue, 13 Jan (a, b)", "13 Jan"},
      {"NotFound", "NotFound"},
      {"", ""},
  };
  // The input is printed on failure because these cases have no description of their own.
  for (const CutCase& c : cases) EXPECT_EQ(datePart(c.value), c.cut) << c.value;
}

}  // namespace
