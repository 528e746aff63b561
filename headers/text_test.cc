/*
 * Checks white space trimming, then ASCII lowering and comparison, against tables of code points
 * and raw byte strings. The code points are encoded here first, so the first two tests see only
 * valid UTF-8, while the byte table spells its input out and so reaches malformed sequences too.
 * SCOPED_TRACE adds the code point or the row's reason to a failure, because a loop carries on
 * after a failed EXPECT_EQ and the line alone would not tell which input broke.
 */
#include "headers/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using postvane::trimSpace;

// Does not validate `cp`: a surrogate would come out as three bytes that trimSpace treats as
// invalid, so the tables fed through here must hold real code points only.
std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00A0 gives C2 A0: 0xA0 >> 6 is 2, and the low six bits are 0x20.
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // U+10FFFF gives F4 8F BF BF.
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Must agree with isWhiteSpace in text.cc, which has 14 single values and the range U+2000 to
// U+200A, together these 25.
const std::vector<char32_t> kWhiteSpace = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                           0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                           0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                           0x2029, 0x202F, 0x205F, 0x3000};

// Neighbours of the set and characters often taken for white space that do
// not have the property.
const std::vector<char32_t> kNotWhiteSpace = {
    0x00,   0x08,   0x0E,   0x1C,   0x1D,   0x1E,   0x1F,   0x21,   0x7F,   0x84,
    0x86,   0x9F,   0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D,
    0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};

// The result is a view into the temporary argument, valid only until the full expression ends;
// keep the call inside EXPECT_EQ.
TEST(TrimSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  for (char32_t cp : kWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string ws = utf8(cp);
    EXPECT_EQ(trimSpace(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b");
    EXPECT_EQ(trimSpace(ws), "");
  }
}

TEST(TrimSpace, KeepsCharactersWithoutTheWhiteSpaceProperty) {
  for (char32_t cp : kNotWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string c = utf8(cp);
    EXPECT_EQ(trimSpace(" " + c + " "), c);
    // Here `c` stands outermost, so it must shield the real white space inside it.
    EXPECT_EQ(trimSpace(c + "\xC2\xA0x\xE3\x80\x80" + c), c + "\xC2\xA0x\xE3\x80\x80" + c);
  }
}

// std::string rather than a char pointer, so that a row can hold a zero byte by giving its length.
// Literals are split before "a" because a hex escape would swallow that letter as another digit.
struct TrimCase {
  const char* why;
  std::string in, out;
};

// Bytes that are no valid UTF-8 are one non-space character each, even
// where a lax decoder would find white space in them.
const TrimCase kTrimCases[] = {
    {"empty", "", ""},
    {"all white space", " \t\r\n\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", ""},
    {"no-break space as C2 A0",
     "\xC2\xA0"
     "anna\xC2\xA0",
     "anna"},
    {"lone A0 from an 8-bit set",
     "\xA0"
     "anna\xA0",
     "\xA0"
     "anna\xA0"},
    {"lone 85", " \x85 anna \x85 ", "\x85 anna \x85"},
    {"lone C2 before a space", "anna\xC2 ", "anna\xC2"},
    {"overlong space, 2 bytes",
     "\xC0\xA0"
     "a\xC0\xA0",
     "\xC0\xA0"
     "a\xC0\xA0"},
    {"overlong tab, 2 bytes",
     "\xC0\x89"
     "a",
     "\xC0\x89"
     "a"},
    {"overlong space, 3 bytes",
     "\xE0\x80\xA0"
     "a\xE0\x80\xA0",
     "\xE0\x80\xA0"
     "a\xE0\x80\xA0"},
    {"overlong U+00A0, 3 bytes", "a\xE0\x82\xA0", "a\xE0\x82\xA0"},
    {"overlong U+0085, 2-byte lead C1", "a\xC1\x85", "a\xC1\x85"},
    {"overlong space, 4 bytes",
     "\xF0\x80\x80\xA0"
     "a",
     "\xF0\x80\x80\xA0"
     "a"},
    {"overlong U+2000, 4 bytes", "a\xF0\x82\x80\x80", "a\xF0\x82\x80\x80"},
    {"overlong U+3000, 4 bytes",
     "\xF0\x83\x80\x80"
     "a",
     "\xF0\x83\x80\x80"
     "a"},
    {"encoded surrogate D800", " \xED\xA0\x80 ", "\xED\xA0\x80"},
    {"encoded surrogate DFFF then U+3000", "\xED\xBF\xBF\xE3\x80\x80", "\xED\xBF\xBF"},
    {"last valid code point", " \xF4\x8F\xBF\xBF ", "\xF4\x8F\xBF\xBF"},
    {"above U+10FFFF", " \xF4\x90\x80\x80 ", "\xF4\x90\x80\x80"},
    {"lead F5", " \xF5\x80\x80\x80 ", "\xF5\x80\x80\x80"},
    {"five-byte form", "\xF8\x88\x80\x80\x80 ", "\xF8\x88\x80\x80\x80"},
    {"cut-off U+3000 at the end", "a\xE3\x80", "a\xE3\x80"},
    {"cut-off U+3000 at the start",
     "\xE3\x80"
     "a",
     "\xE3\x80"
     "a"},
    {"cut-off U+1680 then a space", "a\xE1\x9A ", "a\xE1\x9A"},
    {"cut-off U+2028 swallows no space", "a\xE2\x80 \t", "a\xE2\x80"},
    {"cut-off 4-byte form before U+00A0", "a\xF0\x9F\x98\xC2\xA0", "a\xF0\x9F\x98"},
    {"lone continuation bytes", "\x80\xBF", "\x80\xBF"},
    {"valid 4-byte character then U+3000", "\xF0\x9F\x98\x80\xE3\x80\x80", "\xF0\x9F\x98\x80"},
    {"U+2000 just after an invalid byte", "\xFF\xE2\x80\x80", "\xFF"},
    {"inner white space stays", "\xE2\x80\x83 a \xC2\xA0 b \xE2\x80\x83", "a \xC2\xA0 b"},
    {"zero byte is no white space", std::string("\0 a", 3), std::string("\0 a", 3)},
};

// For a F0 9F 98 C2 A0, C2 cannot continue the sequence, so F0, 9F and 98 count singly; C2 A0 then
// decodes as U+00A0 and is trimmed, leaving four bytes.
TEST(TrimSpace, DecodesStrictUtf8) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(trimSpace(c.in), c.out);
  }
}

// Header names are matched in lower case as a fallback and month names in
// any case; 8-bit bytes (Latin-1 letters among them) are never folded.
TEST(LowerAscii, FoldsOnlyAsciiLetters) {
  // The characters @ [ ` { border the two letter ranges and catch an off-by-one bound.
  EXPECT_EQ(postvane::lowerAscii("From: \xC4\xE4 Z@[`{"), "from: \xC4\xE4 z@[`{");
  EXPECT_TRUE(postvane::equalsIgnoringCase("JaN", "jan"));
  EXPECT_FALSE(postvane::equalsIgnoringCase("\xC4n", "\xE4n"));
  // A mere prefix must not match.
  EXPECT_FALSE(postvane::equalsIgnoringCase("ja", "jan"));
}

}  // namespace
