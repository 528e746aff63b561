#include "filing/copy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using postvane::cleanAddress;
using postvane::emailLine;

struct CleanCase {
  std::string address;
  std::string folder;
};

// Each of the removed characters, alone between two letters, so that a
// character missing from the set (or one too many) shows by its row.
TEST(CleanAddress, RemovesEachOfTheThirteenCharacters) {
  const std::string removed = "=+\\/!&':;,\"?<";
  ASSERT_EQ(removed.size(), 13u);
  for (char c : removed) {
    EXPECT_EQ(cleanAddress(std::string("a") + c + "b"), "ab")
        << "character 0x" << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(cleanAddress(removed + removed), "");
}

TEST(CleanAddress, ExamplesOfFolderNames) {
  const CleanCase cases[] = {
      {"anna+news", "annanews"},
      {"o'neil", "oneil"},
      {"Lind, Bo", "Lind Bo"},
      {"bo.lind ", "bo.lind"},
      {"=?utf-8?q?J=C3=B6rg?=", "utf-8qJC3B6rg"},
      {"Undisclosed recipients:;", "Undisclosed recipients"},
      {"NotFound", "NotFound"},
      // Letters keep their case; what is left of the address is not decoded.
      {"Bo.Lind@Example.ORG", "Bo.Lind@Example.ORG"},
      // Kept: characters outside the set, inner white space and control
      // bytes, and every byte from 0x80 up.
      {"a>b*c|d(e)[f]{g}@h", "a>b*c|d(e)[f]{g}@h"},
      {"a b\tc\x01\x1B\x7F"
       "d",
       "a b\tc\x01\x1B\x7F"
       "d"},
      {"J\xC3\xB6rg\x80\xFF", "J\xC3\xB6rg\x80\xFF"},
      // Only removed characters and white space: empty, not skipped.
      {";", ""},
      {" ", ""},
      {" : ; = ", ""},
      // The trim runs after the removal, so white space behind a removed
      // character goes as well.
      {"bo.lind ,", "bo.lind"},
      {"; bo.lind", "bo.lind"},
      // White space by the Unicode property, decoded as UTF-8.
      {"\t\r\n\v\fbo\xC2\xA0", "bo"},
      {"\xE3\x80\x80"
       "bo\xE2\x80\xAF",
       "bo"},
      {"\xC2\x85"
       "bo\xE2\x80\x8A",
       "bo"},
      // A lone 0xA0 from an 8-bit character set is no white space.
      {"bo\xA0", "bo\xA0"},
      {"\xA0 bo", "\xA0 bo"},
      // No copy may leave the sorting root: ".." becomes empty, whether it
      // was written so or came out of the removal and the trim.
      {".", "."},
      {"..", ""},
      {" .. ", ""},
      {".\\.", ""},
      {".;.", ""},
      {"../..", "...."},
      {"...", "..."},
      {"..a", "..a"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(cleanAddress(c.address), c.folder) << "address '" << c.address << "'";
  }
}

// A zero byte is data like any other here; the platform refuses the name.
TEST(CleanAddress, KeepsAZeroByte) {
  EXPECT_EQ(cleanAddress(std::string("a\0b;", 4)), std::string("a\0b", 3));
}

struct LineCase {
  std::string address;
  bool terminal;
  std::string line;
};

TEST(EmailLine, EscapesControlBytesOnlyForATerminal) {
  const LineCase cases[] = {
      {"bo.lind", false, "Email: bo.lind\n"},
      {"bo.lind", true, "Email: bo.lind\n"},
      {"", true, "Email: \n"},
      {"a\x1B[2Jb\rc", false, "Email: a\x1B[2Jb\rc\n"},
      {"a\x1B[2Jb\rc", true, "Email: a\\x1B[2Jb\\x0Dc\n"},
      {std::string("a\0b", 3), false, std::string("Email: a\0b\n", 11)},
      {std::string("a\0b", 3), true, "Email: a\\x00b\n"},
      // Space, printable ASCII, a backslash and bytes from 0x80 up are no
      // control bytes.
      {" ~\\x J\xC3\xB6rg \x80\x9B\xFF", true, "Email:  ~\\x J\xC3\xB6rg \x80\x9B\xFF\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(emailLine(c.address, c.terminal), c.line)
        << "address '" << c.address << "' terminal " << c.terminal;
  }
}

TEST(EmailLine, EveryControlByteBecomesItsUpperCaseEscape) {
  const char* hex = "0123456789ABCDEF";
  for (int b = 0; b < 0x100; ++b) {
    std::string address(1, static_cast<char>(b));
    bool control = b < 0x20 || b == 0x7F;
    std::string shown = control ? std::string("\\x") + hex[b >> 4] + hex[b & 15] : address;
    EXPECT_EQ(emailLine(address, true), "Email: " + shown + "\n") << "byte " << b;
    EXPECT_EQ(emailLine(address, false), "Email: " + address + "\n") << "byte " << b;
  }
}

}  // namespace
