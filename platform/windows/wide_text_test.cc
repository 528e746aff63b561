/*
 * Pins the conversions between UTF-8 bytes and the UTF-16 of Windows names with literal tables,
 * each row run as its own case. Valid input is checked in both directions. Malformed input is
 * checked towards UTF-16 only, once through wideFromUtf8, which puts in U+FFFD, and once through
 * wideFromName, which rereads the name as Windows-1252. The path tests then show that this choice
 * is made anew for each name between separators.
 */
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

using sys::utf8FromWide;
using sys::wideFromUtf8;

struct RoundTrip {
  const char* what;
  std::string utf8;
  std::u16string wide;
};

class NameConversion : public ::testing::TestWithParam<RoundTrip> {};

// Every name a folder can hold comes back as the very bytes it went in as.
TEST_P(NameConversion, RoundTripsExactly) {
  const RoundTrip& c = GetParam();
  // Both directions are compared with literals, so two errors that cancel each other out still
  // fail.
  EXPECT_EQ(wideFromUtf8(c.utf8), c.wide) << c.what;
  EXPECT_EQ(utf8FromWide(c.wide), c.utf8) << c.what;
}

// The unpaired high surrogate is spelled as two adjacent literals because a hex escape takes every
// hex digit after it, and the "b" would be read into it. The zero code unit needs explicit
// lengths, or the string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Names, NameConversion,
    ::testing::Values(
        RoundTrip{"ASCII", "anna.berg", u"anna.berg"},
        RoundTrip{"Latin", "J\xC3\xB6rg M\xC3\xBCller", u"J\u00F6rg M\u00FCller"},
        RoundTrip{"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", u"\u0418\u0432\u0430\u043D"},
        RoundTrip{"CJK", "\xE5\xB1\xB1\xE7\x94\xB0", u"\u5C71\u7530"},
        RoundTrip{"emoji, a surrogate pair", "\xF0\x9F\x93\xA7", u"\U0001F4E7"},
        RoundTrip{"unpaired high surrogate",
                  "a\xED\xA0\x80"
                  "b",
                  u"a\xD800"
                  u"b"},
        RoundTrip{"unpaired low surrogate at the end", "a\xED\xBF\xBF", u"a\xDFFF"},
        RoundTrip{"zero code unit", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    support::NamedByWhat());

struct NotUtf8 {
  const char* what;
  std::string bytes;
  std::u16string wide;
};

// No way back is checked here: U+FFFD no longer tells which byte it replaced.
class BytesThatAreNotUtf8 : public ::testing::TestWithParam<NotUtf8> {};

// Each byte that starts no valid sequence becomes one U+FFFD, the bytes
// after it are read afresh.
TEST_P(BytesThatAreNotUtf8, BecomeReplacementCharacters) {
  EXPECT_EQ(wideFromUtf8(GetParam().bytes), GetParam().wide) << GetParam().what;
}

// F4 90 80 80 passes the lead byte check but decodes to 0x110000, so it is refused and each of its
// four bytes is replaced. In the last row ED A0 BD is D83D with the low half DCE7 after it: its
// three bytes give a single U+FFFD, and the low half, now alone, is kept.
INSTANTIATE_TEST_SUITE_P(
    Bytes, BytesThatAreNotUtf8,
    ::testing::Values(NotUtf8{"Latin-1 byte", "J\xF6rg", u"J\uFFFDrg"},
                      NotUtf8{"lone continuation byte", "a\x80", u"a\uFFFD"},
                      NotUtf8{"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      NotUtf8{"cut sequence at the end", "a\xE5\xB1", u"a\uFFFD\uFFFD"},
                      NotUtf8{"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      NotUtf8{"surrogate halves written apart", "\xED\xA0\xBD\xED\xB3\xA7",
                              u"\uFFFD\xDCE7"}),
    support::NamedByWhat());

struct NameCase {
  const char* what;
  std::string name;
  std::u16string wide;
};

class NamesThatAreNotUtf8 : public ::testing::TestWithParam<NameCase> {};

// An address in Latin-1 must name its own folder, the one its UTF-8
// spelling names, and never share U+FFFD's folder with other such names.
TEST_P(NamesThatAreNotUtf8, AreReadAsWindows1252) {
  EXPECT_EQ(sys::wideFromName(GetParam().name), GetParam().wide) << GetParam().what;
}

// One bad byte decides for the whole name: in C3 BC FC the first two bytes are a valid U+00FC, yet
// FC can't start a sequence, so all three are reread singly.
INSTANTIATE_TEST_SUITE_P(
    Names, NamesThatAreNotUtf8,
    ::testing::Values(NameCase{"ASCII", "anna.berg", u"anna.berg"},
                      NameCase{"UTF-8", "J\xC3\xBCrgen", u"J\u00FCrgen"},
                      NameCase{"Latin-1 u umlaut, as its UTF-8 spelling", "J\xFCrgen",
                               u"J\u00FCrgen"},
                      NameCase{"Latin-1 o umlaut, another name", "J\xF6rgen", u"J\u00F6rgen"},
                      NameCase{"an unpaired surrogate is WTF-8, kept", "a\xED\xA0\x80", u"a\xD800"},
                      NameCase{"UTF-8 and Latin-1 in one name: all of it Windows-1252",
                               "\xC3\xBC\xFC", u"\u00C3\u00BC\u00FC"},
                      NameCase{"cut UTF-8 sequence", "a\xE5\xB1", u"a\u00E5\u00B1"},
                      NameCase{"surrogate halves written apart are no WTF-8",
                               "\xED\xA0\xBD\xED\xB3\xA7", u"\u00ED\u00A0\u00BD\u00ED\u00B3\u00A7"},
                      NameCase{"the euro sign and the quotes of Windows-1252", "\x80\x93\x94\x9F",
                               u"\u20AC\u201C\u201D\u0178"},
                      NameCase{"the five undefined bytes", "\xFF\x81\x8D\x8F\x90\x9D",
                               u"\u00FF\u0081\u008D\u008F\u0090\u009D"},
                      NameCase{"empty", "", u""}),
    support::NamedByWhat());

// Each name of a path by itself: a UTF-8 folder above a Latin-1 name keeps
// its own spelling.
TEST(PathConversion, ConvertsEachNameByItself) {
  // Converted as one string, the FC in the second name would turn the first name's C3 BC into two
  // characters.
  EXPECT_EQ(sys::wideFromPath("J\xC3\xBCrgen/J\xFCrgen\\x\xE9.eml"),
            u"J\u00FCrgen/J\u00FCrgen\\x\u00E9.eml");
  // Leading, doubled and trailing separators enclose empty names, which add nothing, so all four
  // slashes stay.
  EXPECT_EQ(sys::wideFromPath("/a//\xFC/"), u"/a//\u00FC/");
  EXPECT_EQ(sys::wideFromPath(""), u"");
}

}  // namespace
