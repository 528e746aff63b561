// The one UTF-8 decoder: shortest forms only, every malformed sequence one
// byte long, and lone surrogates only where WTF-8 is asked for.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sys::utf8::kInvalid;
using sys::utf8::Surrogates;

// Both decoders agree on every row of the table below; the lone surrogates, where they differ,
// have their own test.
struct Case {
  const char* why;
  std::string bytes;
  char32_t utf8;  // what UTF-8 decodes at the start
  std::size_t length;
  char32_t wtf8;  // what WTF-8 decodes there
};

TEST(Utf8, DecodesShortestFormsAndNothingElse) {
  const std::vector<Case> cases = {
      {"ASCII", "A", U'A', 1, U'A'},
      {"two bytes", "\xC3\xBC", U'\u00FC', 2, U'\u00FC'},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, U'\u20AC'},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, U'\U0001F600'},
      {"the last code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, U'\U0010FFFF'},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kInvalid, 1, kInvalid},
      {"overlong two bytes", "\xC0\xAF", kInvalid, 1, kInvalid},
      {"overlong three bytes", "\xE0\x80\xAF", kInvalid, 1, kInvalid},
      {"overlong four bytes", "\xF0\x80\x80\xAF", kInvalid, 1, kInvalid},
      {"a lone continuation byte", "\x80", kInvalid, 1, kInvalid},
      {"cut off", "\xE2\x82", kInvalid, 1, kInvalid},
      {"a lead byte that no sequence has", "\xFF", kInvalid, 1, kInvalid},
      {"a continuation that is no continuation", "\xC3\x41", kInvalid, 1, kInvalid},
  };
  for (const Case& c : cases) {
    // Names the row in a failure's message, since the expectations in the loop are the same for
    // each.
    SCOPED_TRACE(c.why);
    char32_t cp = 0;
    EXPECT_EQ(sys::utf8::decodeAt(c.bytes, 0, cp), c.length);
    EXPECT_EQ(cp, c.utf8);
    // Accepting surrogates must loosen nothing else: overlong, cut-off and too large sequences
    // stay one invalid byte here too.
    EXPECT_EQ(sys::utf8::decodeAt(c.bytes, 0, cp, Surrogates::accepted), c.length);
    EXPECT_EQ(cp, c.wtf8);
  }
}

TEST(Utf8, ALoneSurrogateIsWtf8Only) {
  // The first and the last surrogate, U+D800 and U+DFFF, so that both ends of the second byte's
  // extra range, A0 to BF, are tried.
  const std::string high = "\xED\xA0\x80", low = "\xED\xBF\xBF";
  char32_t cp = 0;
  EXPECT_EQ(sys::utf8::decodeAt(high, 0, cp), 1u);
  EXPECT_EQ(cp, kInvalid);
  EXPECT_EQ(sys::utf8::decodeAt(high, 0, cp, Surrogates::accepted), 3u);
  EXPECT_EQ(cp, 0xD800u);
  EXPECT_EQ(sys::utf8::decodeAt(low, 0, cp, Surrogates::accepted), 3u);
  EXPECT_EQ(cp, 0xDFFFu);
}

TEST(Utf8, EveryCodePointRoundTrips) {
  // Each code point below U+0800 is tried, then one in 37, which still lands on three- and
  // four-byte forms.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x800 ? 1 : 37) {
    std::string bytes;
    sys::utf8::append(bytes, cp);
    char32_t back = 0;
    // The steps also land between U+D800 and U+DFFF, which `append` encodes like any other value,
    // so the decoder has to accept surrogates here.
    ASSERT_EQ(sys::utf8::decodeAt(bytes, 0, back, Surrogates::accepted), bytes.size())
        << static_cast<unsigned long>(cp);
    ASSERT_EQ(back, cp);
  }
}

}  // namespace
