/*
 * Runs a list of names through the spelling table, one parameterized test per row. Each row pairs
 * a name's bytes with its expected spelling, and the test body puts both through spelledName and
 * nameIsKept, so the table and the separate judgement of which names Windows keeps have to agree
 * on every row. A new rule or exception is covered by adding a row; the body stays as it is.
 */
#include "platform/windows/windows_spelling.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/windows_paths.h"
#include "tests/support/case_name.h"

namespace {

using sys::windows::nameIsKept;
using sys::windows::spelledName;

struct SpellingCase {
  const char* what;
  // Raw bytes, not necessarily UTF-8: "LPT\xB3.a" is read as Windows-1252, so its expected
  // spelling holds the superscript as "\xC2\xB3".
  std::string name;
  std::string spelled;
};

class WindowsSpellings : public ::testing::TestWithParam<SpellingCase> {};

// Each spelling is one that Windows keeps as it is given, and a name that
// Windows keeps is never respelled: a folder of the run is never moved to
// another name on a machine that took its name before.
TEST_P(WindowsSpellings, AreFixedAndKeptByWindows) {
  const SpellingCase& c = GetParam();
  EXPECT_EQ(spelledName(c.name), c.spelled) << c.what;
  EXPECT_TRUE(nameIsKept(c.spelled)) << c.what;
  // A second pass must change nothing: "con.tact" gives "con_.tact", whose stem "con_" names no
  // device.
  EXPECT_EQ(spelledName(c.spelled), c.spelled) << c.what << ": spelled once for all";
  // Holds in both directions, so a needless respelling fails here just as a missed one does.
  EXPECT_EQ(nameIsKept(c.name), c.name == c.spelled) << c.what;
}

// Some rows pin the order of the steps: "con:x" becomes "con_x" when its colon is replaced, and
// "con_x" is no device, so no second "_" is added.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsSpellings,
    ::testing::Values(
        SpellingCase{"plain address", "anna.berg@example.com", "anna.berg@example.com"},
        SpellingCase{"device stem before a dot", "con.tact@example.com", "con_.tact@example.com"},
        SpellingCase{"device stem in any case", "aux.desk@corp.example", "aux_.desk@corp.example"},
        SpellingCase{"device alone", "NUL", "NUL_"}, SpellingCase{"printer", "prn", "prn_"},
        SpellingCase{"numbered port", "COM1", "COM1_"},
        SpellingCase{"port zero", "com0.x", "com0_.x"},
        SpellingCase{"printer port with an extension", "lpt9.x", "lpt9_.x"},
        SpellingCase{"superscript port", "COM\xC2\xB9", "COM\xC2\xB9_"},
        SpellingCase{"superscript port in Latin-1", "LPT\xB3.a", "LPT\xC2\xB3_.a"},
        SpellingCase{"console input", "conin$", "conin$_"},
        SpellingCase{"console output with an extension", "CONOUT$.txt", "CONOUT$_.txt"},
        SpellingCase{"spaces before the dot", "con .x", "con_ .x"},
        SpellingCase{"spaces and no dot", "aux  ", "aux _"},
        SpellingCase{"trailing dot", "trail.", "trail_"},
        SpellingCase{"only the last of the trailing dots", "trail..", "trail._"},
        SpellingCase{"trailing space", "anna ", "anna_"},
        SpellingCase{"device behind a trailing dot", "con.", "con_"},
        SpellingCase{"pipe", "b|c@x", "b_c@x"}, SpellingCase{"star", "star*@x", "star_@x"},
        SpellingCase{"greater-than", "gt>@x", "gt_@x"},
        SpellingCase{"every refused character", "<>:\"|?*", "_______"},
        SpellingCase{"controls", "a\tb\x1b[1m\x01", "a_b_[1m_"},
        SpellingCase{"delete is kept", "a\x7f", "a\x7f"},
        SpellingCase{"a device behind a refused character", "con:x", "con_x"},
        SpellingCase{"device name inside a longer name", "nullify", "nullify"},
        SpellingCase{"port of two digits", "COM10", "COM10"},
        SpellingCase{"port without a number", "LPT", "LPT"},
        SpellingCase{"a device after the first dot", "x.con", "x.con"},
        SpellingCase{"three dots", "...", ".._"},
        SpellingCase{"Latin-1 name kept as its bytes", "J\xFCrgen", "J\xFCrgen"},
        SpellingCase{"Latin-1 name spelled in UTF-8", "J\xFCrgen.", "J\xC3\xBCrgen_"},
        SpellingCase{"non-ASCII kept", "\xE5\xB1\xB1|\xE7\x94\xB0", "\xE5\xB1\xB1_\xE7\x94\xB0"}),
    support::NamedByWhat());

}  // namespace
