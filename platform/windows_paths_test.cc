/*
 * Checks how POSIX-style names and paths are turned into what Windows accepts, and when the
 * console waits at exit. The working folder, the process count and the console state are plain
 * arguments in these tests, so no result depends on where or how the test program was started.
 * Wide results pass through utf8FromWide before they are compared, so a fault in that conversion
 * would fail these tests as well. The `what` text of a table row is printed only when its row
 * fails.
 */
#include "platform/windows_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/wide_text.h"

namespace {

using sys::utf8FromWide;
using sys::windows::listPattern;
using sys::windows::longPath;
using sys::windows::nameIsKept;
using sys::windows::pausesAtExit;

// `times` counts copies of the whole text, not bytes: repeated("\xD0\x96", 255) is 510 bytes but
// 255 characters. Zero or a negative count gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct NameCase {
  const char* what;
  std::string name;
  bool kept;
};

class WindowsNames : public ::testing::TestWithParam<NameCase> {};

// A refused name must never become a folder of another name (a trailing
// dot or space is dropped by Windows) nor reach a device.
TEST_P(WindowsNames, AreKeptOnlyWhenWindowsKeepsThemAsGiven) {
  EXPECT_EQ(nameIsKept(GetParam().name), GetParam().kept) << GetParam().what;
}

// The last four rows fix the length limit at 255 UTF-16 units, not bytes: 255 two-byte characters
// take 510 bytes but 255 units and are kept, while 128 emoji are surrogate pairs, so 256 units,
// and are refused. The device rows require a match without regard to case, on the part before the
// dot and without the spaces that end it; "nullify", "COM" and "COM10" guard against matching a
// mere prefix.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNames,
    ::testing::Values(
        NameCase{"plain address", "anna.berg", true},
        NameCase{"non-ASCII", "j\xC3\xB6rg@\xE5\xB1\xB1.jp", true},
        NameCase{"greater-than", "anna>berg", false}, NameCase{"pipe", "a|b", false},
        NameCase{"star", "a*b", false}, NameCase{"colon, a stream name", "a:b", false},
        NameCase{"tab", "a\tb", false}, NameCase{"escape byte", "a\x1b[31m", false},
        NameCase{"delete byte is allowed", "a\x7f", true}, NameCase{"trailing dot", "anna.", false},
        NameCase{"trailing space", "anna ", false},
        NameCase{"leading space is kept", " anna", true}, NameCase{"device", "NUL", false},
        NameCase{"device in lower case", "con", false},
        NameCase{"device with an extension", "nul.eml", false},
        NameCase{"device with spaces before the dot", "AUX  .txt", false},
        NameCase{"numbered device", "COM1", false}, NameCase{"printer port", "lpt9", false},
        NameCase{"superscript port", "COM\xC2\xB9", false},
        NameCase{"console input", "CONIN$", false},
        NameCase{"device name inside a longer name", "nullify", true},
        NameCase{"port without a number", "COM", true},
        NameCase{"port number of two digits", "COM10", true},
        NameCase{"255 characters", std::string(255, 'a'), true},
        NameCase{"256 characters", std::string(256, 'a'), false},
        NameCase{"255 two-byte characters", repeated("\xD0\x96", 255), true},
        NameCase{"128 emoji, 256 UTF-16 units", repeated("\xF0\x9F\x93\xA7", 128), false}));

// An empty `expected` also stands for refusal, so a row cannot expect an accepted path with an
// empty long form.
struct PathCase {
  const char* what;
  std::u16string cwd;
  std::string path;
  std::string expected;  // UTF-8 of the long form; empty when refused
};

class LongPaths : public ::testing::TestWithParam<PathCase> {};

// The long form skips Windows' own clean-up of the path, so the layer does
// what POSIX resolution does.
TEST_P(LongPaths, ResolveAsPosixDoes) {
  const PathCase& c = GetParam();
  sys::windows::WindowsPath p = longPath(c.cwd, c.path);
  // Both results are checked for a refused path: the flag must be set and `wide` must be empty, so
  // that no half-built path is left to be used by mistake.
  EXPECT_EQ(p.refused, c.expected.empty()) << c.what;
  EXPECT_EQ(utf8FromWide(p.wide), c.expected) << c.what;
}

// A step up stops at the root, which for a share is server and share together: from
// \\?\UNC\server\share\m, "../../a" drops `m`, then has nothing more to drop, and ends at
// server\share\a. Names are judged before ".." removes them, hence the refusal of "nul/../a.eml".
// The prefix makes this suite "Paths/LongPaths", separate from the plain TEST of the same name
// below.
INSTANTIATE_TEST_SUITE_P(
    Paths, LongPaths,
    ::testing::Values(
        PathCase{"relative file", u"C:\\mail", "a.eml", "\\\\?\\C:\\mail\\a.eml"},
        PathCase{"working folder itself", u"C:\\mail", "./", "\\\\?\\C:\\mail"},
        PathCase{"empty address", u"C:\\mail", "AllMails 2026-01-02//x-R.eml",
                 "\\\\?\\C:\\mail\\AllMails 2026-01-02\\x-R.eml"},
        PathCase{"address \".\"", u"C:\\mail", "AllMails 2026-01-02/./x-R.eml",
                 "\\\\?\\C:\\mail\\AllMails 2026-01-02\\x-R.eml"},
        PathCase{"step up", u"C:\\mail\\in", "../a.eml", "\\\\?\\C:\\mail\\a.eml"},
        PathCase{"no step above the drive", u"C:\\", "../../a.eml", "\\\\?\\C:\\a.eml"},
        PathCase{"forward slashes in the working folder", u"Z:/tmp/x", "a", "\\\\?\\Z:\\tmp\\x\\a"},
        PathCase{"network share", u"\\\\server\\share\\mail", "a.eml",
                 "\\\\?\\UNC\\server\\share\\mail\\a.eml"},
        PathCase{"long form already", u"\\\\?\\C:\\mail", "a.eml", "\\\\?\\C:\\mail\\a.eml"},
        PathCase{"long form of a share", u"\\\\?\\UNC\\server\\share\\m", "../../a",
                 "\\\\?\\UNC\\server\\share\\a"},
        PathCase{"absolute path", u"C:\\mail", "D:\\other\\a.eml", "\\\\?\\D:\\other\\a.eml"},
        PathCase{"rooted on the working drive", u"C:\\mail", "\\top\\a", "\\\\?\\C:\\top\\a"},
        PathCase{"non-ASCII", u"C:\\\u00E9", "\xD0\xB0.eml", "\\\\?\\C:\\\xC3\xA9\\\xD0\xB0.eml"},
        PathCase{"refused name", u"C:\\mail", "AllMails 2026-01-02/a>b/x-R.eml", ""},
        PathCase{"refused even where .. steps over it", u"C:\\mail", "nul/../a.eml", ""},
        PathCase{"device as folder", u"C:\\mail", "AllMails 2026-01-02/COM1/x-R.eml", ""}));

// More than 259 characters in all: a working folder of 100 characters and
// an address of 200 stay whole in the long form.
TEST(LongPaths, KeepEveryCharacterOfLongPaths) {
  // The drive and backslash take 3 characters, so 97 more make a working folder of exactly 100.
  std::u16string cwd = u"C:\\" + std::u16string(97, u'w');
  std::string address(200, 'a');
  std::string path = "AllMails 2026-01-02/" + address + "/2026-01-02-000000-R.eml";
  sys::windows::WindowsPath p = longPath(cwd, path);
  ASSERT_FALSE(p.refused);
  std::string expected = "\\\\?\\C:\\" + std::string(97, 'w') + "\\AllMails 2026-01-02\\" +
                         address + "\\2026-01-02-000000-R.eml";
  EXPECT_EQ(utf8FromWide(p.wide), expected);
  // Makes sure that the input really passes the classic limit of 260: 4 for the prefix, 100 for
  // the folder, 19, 200 and 23 for the three parts and 3 separators give 349.
  EXPECT_GT(p.wide.size(), 260u);
}

// The drive root already ends in a backslash, so only the star may be added there, while C:\mail
// needs a separator first. A refused name in the folder's path must refuse the pattern too.
TEST(ListPatterns, NameEveryEntryOfTheFolder) {
  EXPECT_EQ(utf8FromWide(listPattern(u"C:\\mail", "./").wide), "\\\\?\\C:\\mail\\*");
  EXPECT_EQ(utf8FromWide(listPattern(u"C:\\", ".").wide), "\\\\?\\C:\\*");
  EXPECT_TRUE(listPattern(u"C:\\mail", "a|b").refused);
}

// Every folder a path passes is checked for a link before the path is
// used, so none may be left out.
TEST(FoldersOnPath, NameEachFolderBelowTheWorkingDirectory) {
  using sys::windows::foldersOnPath;
  using Folders = std::vector<std::string>;
  EXPECT_EQ(foldersOnPath("a.eml"), Folders{});
  // Entries run from the outermost folder inwards, each as a path from the working folder, and the
  // last part is left out because it is the file itself. The parentheses keep the preprocessor
  // from splitting the braced list at its comma.
  EXPECT_EQ(foldersOnPath("AllMails 2026-01-02/anna/x-R.eml"),
            (Folders{"AllMails 2026-01-02", "AllMails 2026-01-02/anna"}));
  EXPECT_EQ(foldersOnPath("AllMails 2026-01-02//x-R.eml"), Folders{"AllMails 2026-01-02"});
  EXPECT_EQ(foldersOnPath("r/./x"), Folders{"r"});
  // The folder `a` is stepped out of again, so the resolved path r/b/x never passes it and only
  // `r` and `r/b` are named.
  EXPECT_EQ(foldersOnPath("r/a/../b/x"), (Folders{"r", "r/b"}));
  EXPECT_EQ(foldersOnPath("~MovedEmails 2026-01-02/a.eml"), Folders{"~MovedEmails 2026-01-02"});
}

struct PauseCase {
  const char* what;
  unsigned long processes;
  bool stderrIsConsole;
  bool pauses;
};

class ConsolePause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(ConsolePause, OnlyWhenTheConsoleClosesWithTheProgram) {
  EXPECT_EQ(pausesAtExit(GetParam().processes, GetParam().stderrIsConsole), GetParam().pauses)
      << GetParam().what;
}

// A pause needs both exactly one process on the console and standard error going to it. With 2
// processes the window outlives the program, and with standard error redirected the user would not
// see why it waits.
INSTANTIATE_TEST_SUITE_P(
    Starts, ConsolePause,
    ::testing::Values(PauseCase{"double click: a console of its own", 1, true, true},
                      PauseCase{"from a terminal or a script: the shell shares it", 2, true, false},
                      PauseCase{"own console, standard error redirected", 1, false, false},
                      PauseCase{"no console at all", 0, false, false}));

}  // namespace
