/*
 * Checks the Windows path rules by calling them with literal inputs, so no test here opens a file,
 * link or console. Most tests walk a table whose rows pair an input with the result it must give,
 * and the row's label is printed when an expectation fails. Paths are compared as UTF-8 after
 * utf8FromWide, and in the path tables an empty expected string stands for a refusal. For owners
 * and links, small builders lay out security identifiers and reparse data byte by byte, so that a
 * row can also cut, extend or alter them. The tests share only constants and can run in any order.
 */
#include "platform/windows/windows_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "tests/support/case_name.h"

namespace {

using sys::utf8FromWide;
using sys::windows::listPattern;
using sys::windows::longPath;
using sys::windows::nameIsKept;
using sys::windows::pausesAtExit;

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

// The limit of 255 counts UTF-16 units, not bytes, which the long rows pin from both sides. 255
// copies of a two-byte character are 510 bytes but 255 units, so they are kept; 128 emoji take a
// surrogate pair each, 256 units, and are refused. A run of 0xFC bytes is not valid UTF-8 and is
// read one byte to one unit, so 255 of them pass and 256 do not.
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
        NameCase{"superscript port in Latin-1", "COM\xB9", false},
        NameCase{"Latin-1 address", "J\xFCrgen", true},
        NameCase{"Latin-1 name ending in a no-break space", "anna\xA0", true},
        NameCase{"255 Latin-1 characters", std::string(255, '\xFC'), true},
        NameCase{"256 Latin-1 characters", std::string(256, '\xFC'), false},
        NameCase{"console input", "CONIN$", false},
        NameCase{"device name inside a longer name", "nullify", true},
        NameCase{"port without a number", "COM", true},
        NameCase{"port number of two digits", "COM10", true},
        NameCase{"255 characters", std::string(255, 'a'), true},
        NameCase{"256 characters", std::string(256, 'a'), false},
        NameCase{"255 two-byte characters", repeated("\xD0\x96", 255), true},
        NameCase{"128 emoji, 256 UTF-16 units", repeated("\xF0\x9F\x93\xA7", 128), false}),
    support::NamedByWhat());

// A path that the layer turns into a long form: `input` resolved against
// `base` (a working folder for a path, a link for its reparse data).
struct PathCase {
  const char* what;
  // Handed over as the first argument of the function under test, so its meaning changes with the
  // table: longPath takes a working directory here, linkTarget the link's own path.
  std::u16string base;
  // A std::string rather than a C string, because reparse data contains zero bytes that would end
  // a C string early.
  std::string input;
  std::string expected;  // UTF-8 of the long form; empty when refused
};

using MakesLongForm = sys::windows::WindowsPath (*)(std::u16string_view, std::string_view);

// An accepted path starts with the long-form prefix and so is never empty, which lets an empty
// `expected` mean refused without a further field. The second check then also demands that a
// refused result carries no path that a caller could use by mistake.
void expectLongForm(MakesLongForm make, const PathCase& c) {
  sys::windows::WindowsPath p = make(c.base, c.input);
  EXPECT_EQ(p.refused, c.expected.empty()) << c.what;
  EXPECT_EQ(utf8FromWide(p.wide), c.expected) << c.what;
}

class LongPaths : public ::testing::TestWithParam<PathCase> {};

// The long form skips Windows' own clean-up of the path, so the layer does
// what POSIX resolution does.
TEST_P(LongPaths, ResolveAsPosixDoes) {
  // The lambda is needed because longPath has a third parameter. A default argument is not part of
  // a function's type, so longPath itself does not convert to MakesLongForm, while a lambda
  // without captures does. Paths made this way use Spelling::none, so a name Windows would alter
  // is refused and not respelled.
  expectLongForm([](std::u16string_view cwd, std::string_view path) { return longPath(cwd, path); },
                 GetParam());
}

// A ".." with no name left to remove does nothing: "../../a" under the share's folder "m" first
// drops "m", then stops at the share, giving "\\server\share\a" in its long form. A single leading
// separator keeps the working directory's root but drops its names, so "\top\a" from "C:\mail"
// lands in "C:\top". In "nul/../a.eml" the device name is judged before ".." is applied, so the
// whole path is refused although the resolved one would not contain it.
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
        PathCase{"a Latin-1 address under a UTF-8 root", u"C:\\mail", "r\xC3\xA9/J\xFCrgen/x.eml",
                 "\\\\?\\C:\\mail\\r\xC3\xA9\\J\xC3\xBCrgen\\x.eml"},
        PathCase{"refused name", u"C:\\mail", "AllMails 2026-01-02/a>b/x-R.eml", ""},
        PathCase{"refused even where .. steps over it", u"C:\\mail", "nul/../a.eml", ""},
        PathCase{"device as folder", u"C:\\mail", "AllMails 2026-01-02/COM1/x-R.eml", ""}),
    support::NamedByWhat());

struct SpellingCase {
  const char* what;
  sys::windows::Spelling spelling;
  std::string input;
  // Written without the root, which the test puts in front; a refused row has to stay empty, since
  // the prefix is added only to a non-empty value.
  std::string expected;  // UTF-8 of the long form, below C:\mail; empty when refused
};

class SpelledPaths : public ::testing::TestWithParam<SpellingCase> {};

// A folder of the run takes its Windows spelling; a file's own name is
// never respelled into another file's, and is refused as before.
TEST_P(SpelledPaths, SpellOnlyTheNamesTheirUseAllows) {
  const SpellingCase& c = GetParam();
  // The spelling is passed explicitly, because leaving it out would mean Spelling::none and refuse
  // the rows that expect a respelled folder.
  sys::windows::WindowsPath p = longPath(u"C:\\mail", c.input, c.spelling);
  EXPECT_EQ(p.refused, c.expected.empty()) << c.what;
  EXPECT_EQ(utf8FromWide(p.wide), c.expected.empty() ? "" : "\\\\?\\C:\\mail\\" + c.expected)
      << c.what;
}

using sys::windows::Spelling;
// Length is judged after respelling. "con." and 251 letters make 255 units, which would fit, but
// the spelling inserts an underscore as in "con_.tact", so 256 units are refused. Under
// Spelling::folders the last name is left as given: "b|c@x" becomes "b_c@x" because a file follows
// it, while "aux.eml" is itself the last name and is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, SpelledPaths,
    ::testing::Values(
        SpellingCase{"an address folder, looked at", Spelling::allNames, "AllMails/con.tact",
                     "AllMails\\con_.tact"},
        SpellingCase{"a copy in an address folder", Spelling::folders, "AllMails/b|c@x/x-R.eml",
                     "AllMails\\b_c@x\\x-R.eml"},
        SpellingCase{"a message named like a device", Spelling::folders, "aux.eml", ""},
        SpellingCase{"a message moved into the backup folder", Spelling::folders,
                     "~MovedEmails/nul.eml", ""},
        SpellingCase{"a Latin-1 device name", Spelling::allNames, "A/COM\xB9", "A\\COM\xC2\xB9_"},
        SpellingCase{"a Latin-1 name the table does not mark keeps its reading", Spelling::allNames,
                     "J\xFCrgen.", "J\xC3\xBCrgen_"},
        SpellingCase{"a name too long for Windows all the same", Spelling::allNames,
                     std::string(256, 'a') + "/x", ""},
        SpellingCase{"spelled one unit longer than Windows allows", Spelling::allNames,
                     "con." + std::string(251, 'a'), ""},
        SpellingCase{"a link's target is never respelled", Spelling::none, "A/NUL", ""}),
    support::NamedByWhat());

// More than 259 characters in all: a working folder of 100 characters and
// an address of 200 stay whole in the long form.
TEST(LongPaths, KeepEveryCharacterOfLongPaths) {
  // Three characters of root and 97 letters give the 100 of the working directory.
  std::u16string cwd = u"C:\\" + std::u16string(97, u'w');
  std::string address(200, 'a');
  std::string path = "AllMails 2026-01-02/" + address + "/2026-01-02-000000-R.eml";
  sys::windows::WindowsPath p = longPath(cwd, path);
  // An assertion that ends the test, since the comparisons below mean nothing for a refused path,
  // whose wide form is empty.
  ASSERT_FALSE(p.refused);
  std::string expected = "\\\\?\\C:\\" + std::string(97, 'w') + "\\AllMails 2026-01-02\\" +
                         address + "\\2026-01-02-000000-R.eml";
  EXPECT_EQ(utf8FromWide(p.wide), expected);
  // The long form comes to 349 units: 4 for the prefix, 100 for the working directory, then 20,
  // 201 and 24 for the three names with their separators. This check keeps the test meaningful if
  // someone shortens the names above.
  EXPECT_GT(p.wide.size(), 260u);
}

TEST(ListPatterns, NameEveryEntryOfTheFolder) {
  // The two forms of folder differ at their end. "C:\mail" resolves without a trailing separator
  // and needs one before the star, while a drive's top already ends in one, and a second would put
  // an empty name into the pattern.
  EXPECT_EQ(utf8FromWide(listPattern(u"C:\\mail", "./").wide), "\\\\?\\C:\\mail\\*");
  EXPECT_EQ(utf8FromWide(listPattern(u"C:\\", ".").wide), "\\\\?\\C:\\*");
  EXPECT_EQ(utf8FromWide(listPattern(u"C:\\mail", "a|b").wide), "\\\\?\\C:\\mail\\a_b\\*")
      << "a folder of the run, in its Windows spelling";
  // A name that is too long cannot be helped by respelling, so the refusal of the folder is passed
  // on and no star is added to it.
  EXPECT_TRUE(listPattern(u"C:\\mail", std::string(256, 'a')).refused);
}

// Every folder a path passes is checked for a link before the path is
// used, so none may be left out.
TEST(FoldersOnPath, NameEachFolderBelowTheWorkingDirectory) {
  using sys::windows::foldersOnPath;
  using Folders = std::vector<std::string>;
  // The last name is taken to be the entry itself and is never listed, so a path of one name
  // passes no folder.
  EXPECT_EQ(foldersOnPath("a.eml"), Folders{});
  EXPECT_EQ(foldersOnPath("AllMails 2026-01-02/anna/x-R.eml"),
            (Folders{"AllMails 2026-01-02", "AllMails 2026-01-02/anna"}));
  EXPECT_EQ(foldersOnPath("AllMails 2026-01-02//x-R.eml"), Folders{"AllMails 2026-01-02"});
  EXPECT_EQ(foldersOnPath("r/./x"), Folders{"r"});
  // The list grows to "r", "r/a"; then ".." removes "r/a" and the next name is joined to what
  // remains, giving "r/b". A folder that was stepped out of is therefore not reported.
  EXPECT_EQ(foldersOnPath("r/a/../b/x"), (Folders{"r", "r/b"}));
  EXPECT_EQ(foldersOnPath("~MovedEmails 2026-01-02/a.eml"), Folders{"~MovedEmails 2026-01-02"});
}

// A link's target, as the dry run follows it: a path of the run where it
// lies below the working directory, nothing elsewhere.
TEST(RunPaths, NameTargetsBelowTheWorkingDirectoryOnly) {
  using sys::windows::runPathOf;
  using Path = std::optional<std::string>;
  // The two working directories end differently, as longPath gives them: a folder without a
  // separator, a drive's top with one. runPathOf drops that last separator first, so that both
  // compare alike.
  const std::u16string mail = u"\\\\?\\C:\\mail", root = u"\\\\?\\C:\\";
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\C:\\mail\\a.eml"), Path("a.eml"));
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\C:\\mail\\store\\J\u00FCrgen.eml"),
            Path("store/J\xC3\xBCrgen.eml"));
  EXPECT_EQ(runPathOf(root, u"\\\\?\\C:\\a.eml"), Path("a.eml"));
  // Sharing the first characters is not enough: after "C:\mail" the target has "b" where a
  // separator must stand, so "mailbox" is a neighbour and not a folder inside.
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\C:\\mailbox\\a.eml"), std::nullopt);
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\C:\\mail"), std::nullopt);
  // With only a separator after the folder there is no name left to return, so the result is
  // nothing and not an empty path.
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\C:\\mail\\"), std::nullopt);
  EXPECT_EQ(runPathOf(mail, u"\\\\?\\D:\\mail\\a.eml"), std::nullopt);
}

// --- links at a message or the log ------------------------------------------

using sys::windows::kJunctionTag;
using sys::windows::kSymbolicLinkTag;
using sys::windows::linkTarget;
using sys::windows::ownerIsUser;
using sys::windows::ReparseRule;
using sys::windows::reparseRule;

// Byte i holds bits 8*i to 8*i+7, lowest first: 0x1234 in width 2 gives 0x34, 0x12. Bits above
// `width` bytes are dropped without notice, so the caller picks a width that holds the value.
std::string littleEndian(std::uint32_t value, int width) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

// A security identifier as Windows lays it out: S-1-<authority>-<subs...>.
std::string sid(std::uint8_t authority, const std::vector<std::uint32_t>& subs) {
  // The head is 8 bytes: revision, number of sub-authorities, and an authority of six bytes with
  // the highest first, so a small authority sits in the last one. The sub-authorities that follow
  // are little-endian. For sid(5, {18}) this gives 12 bytes, the last four being 0x12, 0, 0, 0.
  std::string bytes = {1, static_cast<char>(subs.size()), 0, 0, 0, 0,
                       0, static_cast<char>(authority)};
  for (std::uint32_t sub : subs) bytes += littleEndian(sub, 4);
  return bytes;
}

// Five sub-authorities make 8 + 4 * 5 = 28 bytes, the length that the shortened and extended rows
// below play against.
const std::string kUser = sid(5, {21, 1111, 2222, 3333, 1001});

// Changes only the first byte and leaves length and count intact, so that nothing but the revision
// can be the reason for a rejection.
std::string ofRevision(char revision) {
  std::string user = kUser;
  user[0] = revision;
  return user;
}

struct OwnerCase {
  const char* what;
  std::string owner;
  std::string user;
  bool followed;
};

class LinkOwners : public ::testing::TestWithParam<OwnerCase> {};

// Only the running user's own link is followed; an owner that could not be
// learnt must never count as that user.
TEST_P(LinkOwners, AreTheRunningUserOnly) {
  EXPECT_EQ(ownerIsUser(GetParam().owner, GetParam().user), GetParam().followed) << GetParam().what;
}

// Equal bytes are not enough; both sides must first be well-formed. Cut to 10 bytes, the
// identifier still announces five sub-authorities and so needs 28, which makes its length count as
// 0 and the match fail even against itself. In the other direction, only the 28 announced bytes
// are compared, so "junk" after them changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Owners, LinkOwners,
    ::testing::Values(
        OwnerCase{"the user", kUser, kUser, true},
        OwnerCase{"another user of the same domain", sid(5, {21, 1111, 2222, 3333, 1002}), kUser,
                  false},
        OwnerCase{"same number in another domain", sid(5, {21, 1111, 2222, 4444, 1001}), kUser,
                  false},
        OwnerCase{"the Administrators group", sid(5, {32, 544}), kUser, false},
        OwnerCase{"SYSTEM", sid(5, {18}), kUser, false},
        OwnerCase{"another authority", sid(16, {21, 1111, 2222, 3333, 1001}), kUser, false},
        OwnerCase{"the user's domain, one number short", sid(5, {21, 1111, 2222, 3333}), kUser,
                  false},
        OwnerCase{"owner not learnt", "", kUser, false},
        OwnerCase{"user not learnt", kUser, "", false}, OwnerCase{"neither learnt", "", "", false},
        OwnerCase{"owner cut short", kUser.substr(0, kUser.size() - 1), kUser, false},
        OwnerCase{"both cut short alike", kUser.substr(0, 10), kUser.substr(0, 10), false},
        OwnerCase{"unknown revision", ofRevision(2), ofRevision(2), false},
        OwnerCase{"bytes after the owner's identifier", kUser + "junk", kUser, true}),
    support::NamedByWhat());

// A folder of the run is used only when its owner is one whom the user
// trusts anyway; the working folder's owner among them, so that a folder
// its owner shares keeps working.
TEST(FolderOwners, AreTheUserTheSystemAndTheWorkingFoldersOwner) {
  using sys::windows::ownerIsTrusted;
  using sys::windows::trustedOwners;
  // The same bytes as the Administrators entry that trustedOwners puts in by itself, as in an
  // elevated session; the list then simply holds that owner twice.
  const std::string elevated = sid(5, {32, 544});
  const std::string teamLead = sid(5, {21, 1111, 2222, 3333, 1050});
  // Differs from the trusted team lead only in the last number, so a comparison of the domain part
  // alone would let this owner through.
  const std::string mallory = sid(5, {21, 1111, 2222, 3333, 1066});
  const std::vector<std::string> trusted = trustedOwners(kUser, elevated, teamLead);
  struct Case {
    const char* what;
    std::string owner;
    bool used;
  };
  // The negative rows sit one step from a trusted identifier: 545 beside 544, and a last number
  // ending in 465 beside 464. They catch a match on a prefix or on the number of sub-authorities.
  const std::vector<Case> cases = {
      {"the user", kUser, true},
      {"the token's owner for new objects", elevated, true},
      {"the working folder's owner", teamLead, true},
      {"SYSTEM", sid(5, {18}), true},
      {"BUILTIN\\Administrators", sid(5, {32, 544}), true},
      {"TrustedInstaller", sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464}),
       true},
      {"another user", mallory, false},
      {"Everyone", sid(1, {0}), false},
      {"BUILTIN\\Users", sid(5, {32, 545}), false},
      {"a service other than TrustedInstaller",
       sid(5, {80, 956008885, 3418522649, 1831038044, 1853292631, 2271478465}), false},
      {"an owner not learnt", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ownerIsTrusted(c.owner, trusted), c.used) << c.what;
  // Owners that could not be learnt add no one, and never match an owner
  // that could not be learnt either.
  EXPECT_EQ(trustedOwners("", "", "").size(), 3u);
  EXPECT_FALSE(ownerIsTrusted("", trustedOwners("", "", "")));
  // The user alone is known here, so a missing token owner or working folder owner must not widen
  // the trust to others.
  EXPECT_FALSE(ownerIsTrusted(mallory, trustedOwners(kUser, "", "")));
}

struct TagCase {
  const char* what;
  std::uint32_t tag;
  ReparseRule rule;
};

class ReparseTags : public ::testing::TestWithParam<TagCase> {};

// A synced, compressed or deduplicated message is a file like any other:
// refused as a link, a OneDrive folder would have every message refused.
// A kind of link that is not followed must never be opened through.
TEST_P(ReparseTags, OnlyNameSurrogatesAreLinks) {
  EXPECT_EQ(reparseRule(GetParam().tag), GetParam().rule) << GetParam().what;
}

// The deciding bit is 0x20000000. It is set in tags that begin with 0xA or 0x2 and clear in those
// that begin with 0x8 or 0x9, so 0xA000ABCD is refused and 0x8000ABCD is opened. The NFS tag and
// the tags 0 to 2 have the bit clear and are refused by value, whereas 0x00001234 lies above the
// reserved range and is opened.
INSTANTIATE_TEST_SUITE_P(
    Tags, ReparseTags,
    ::testing::Values(
        TagCase{"symbolic link", kSymbolicLinkTag, ReparseRule::follow},
        TagCase{"junction or mount point", kJunctionTag, ReparseRule::follow},
        TagCase{"WSL symbolic link", 0xA000001D, ReparseRule::refuse},
        TagCase{"global reparse point", 0xA0000019, ReparseRule::refuse},
        TagCase{"unknown name surrogate", 0xA000ABCD, ReparseRule::refuse},
        TagCase{"unknown third-party name surrogate", 0x20001234, ReparseRule::refuse},
        TagCase{"NFS symbolic link, no surrogate bit", 0x80000014, ReparseRule::refuse},
        TagCase{"reserved tag 0 (Wine's link to a folder)", 0, ReparseRule::refuse},
        TagCase{"reserved tag 1", 1, ReparseRule::refuse},
        TagCase{"reserved tag 2", 2, ReparseRule::refuse},
        TagCase{"OneDrive online-only (cloud files)", 0x9000001A, ReparseRule::open},
        TagCase{"cloud files, first subtype", 0x9000101A, ReparseRule::open},
        TagCase{"cloud files, last subtype", 0x9000F01A, ReparseRule::open},
        TagCase{"OneDrive's older tag", 0x80000021, ReparseRule::open},
        TagCase{"compressed by compact (WOF)", 0x80000017, ReparseRule::open},
        TagCase{"deduplicated file", 0x80000013, ReparseRule::open},
        TagCase{"app execution alias", 0x8000001B, ReparseRule::open},
        TagCase{"Unix socket", 0x80000023, ReparseRule::open},
        TagCase{"unknown tag without the surrogate bit", 0x8000ABCD, ReparseRule::open},
        TagCase{"unknown third-party tag", 0x00001234, ReparseRule::open}),
    support::NamedByWhat());

// Each unit is written by itself, so an unpaired surrogate goes into the data unchanged.
std::string utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) bytes += littleEndian(c, 2);
  return bytes;
}

// The reparse data of a link as FSCTL_GET_REPARSE_POINT gives it. The name
// shown to people comes first in the buffer, so that a reader that takes
// the wrong one or ignores the offsets is caught.
std::string reparseData(std::uint32_t tag, std::u16string_view substitute,
                        std::u16string_view shown, std::uint32_t flags) {
  std::string names = utf16(shown) + utf16(substitute);
  // Offsets and lengths are in bytes and count from the end of these fields, not from the start of
  // the data. With "shown" in front, its 5 units put the substitute name at offset 10, while the
  // shown name has offset 0 and length 10.
  std::string fields = littleEndian(static_cast<std::uint32_t>(2 * shown.size()), 2) +
                       littleEndian(static_cast<std::uint32_t>(2 * substitute.size()), 2) +
                       littleEndian(0, 2) +
                       littleEndian(static_cast<std::uint32_t>(2 * shown.size()), 2);
  // Only a symbolic link has these four bytes, making its fields 12 bytes long instead of 8.
  // Adding them for a junction would shift the names away from where the reader looks.
  if (tag == kSymbolicLinkTag) fields += littleEndian(flags, 4);
  std::string rest = fields + names;
  return littleEndian(tag, 4) + littleEndian(static_cast<std::uint32_t>(rest.size()), 2) +
         littleEndian(0, 2) + rest;
}

std::string symbolicLink(std::u16string_view substitute, bool relative = false) {
  return reparseData(kSymbolicLinkTag, substitute, u"shown", relative ? 1 : 0);
}

std::string junction(std::u16string_view substitute) {
  return reparseData(kJunctionTag, substitute, u"shown", 0);
}

class LinkTargets : public ::testing::TestWithParam<PathCase> {};

// The target is what the layer opens next, so a wrong one reads or writes
// another file than the user's link names.
TEST_P(LinkTargets, AreWhereWindowsItselfWouldGo) {
  // linkTarget already has the two parameters of MakesLongForm and is passed directly, without a
  // lambda.
  expectLongForm(linkTarget, GetParam());
}

const std::u16string kLink = u"\\\\?\\C:\\mail\\a.eml";

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkTargets,
    ::testing::Values(
        PathCase{"absolute", kLink, symbolicLink(u"\\??\\D:\\kept\\a.eml"),
                 "\\\\?\\D:\\kept\\a.eml"},
        PathCase{"absolute on a share", kLink, symbolicLink(u"\\??\\UNC\\server\\share\\a.eml"),
                 "\\\\?\\UNC\\server\\share\\a.eml"},
        PathCase{"absolute without the system's prefix", kLink, symbolicLink(u"D:\\a.eml"),
                 "\\\\?\\D:\\a.eml"},
        PathCase{"relative, beside the link", kLink, symbolicLink(u"b.eml", true),
                 "\\\\?\\C:\\mail\\b.eml"},
        PathCase{"relative, a folder up", kLink, symbolicLink(u"..\\store\\a.eml", true),
                 "\\\\?\\C:\\store\\a.eml"},
        PathCase{"relative with forward slashes and dots", kLink,
                 symbolicLink(u"./store//../b.eml", true), "\\\\?\\C:\\mail\\b.eml"},
        PathCase{"relative, never above the drive", kLink, symbolicLink(u"..\\..\\..\\a.eml", true),
                 "\\\\?\\C:\\a.eml"},
        PathCase{"relative to the link's drive", kLink, symbolicLink(u"\\store\\a.eml", true),
                 "\\\\?\\C:\\store\\a.eml"},
        PathCase{"relative on a share", u"\\\\?\\UNC\\server\\share\\in\\a.eml",
                 symbolicLink(u"..\\a.eml", true), "\\\\?\\UNC\\server\\share\\a.eml"},
        PathCase{"relative, the link at the drive's top", u"\\\\?\\C:\\a.eml",
                 symbolicLink(u"b.eml", true), "\\\\?\\C:\\b.eml"},
        PathCase{"the relative flag makes a prefixed name relative", kLink,
                 symbolicLink(u"\\??\\D:\\a.eml", true), ""},
        PathCase{"non-ASCII", kLink, symbolicLink(u"\\??\\C:\\\u00E9\\\u4E2D.eml"),
                 "\\\\?\\C:\\\xC3\xA9\\\xE4\xB8\xAD.eml"},
        PathCase{"an unpaired surrogate stays", kLink, symbolicLink(u"\\??\\C:\\\xD800.eml"),
                 "\\\\?\\C:\\\xED\xA0\x80.eml"},
        PathCase{"junction", kLink, junction(u"\\??\\D:\\archive"), "\\\\?\\D:\\archive"},
        PathCase{"junction to a drive's top", kLink, junction(u"\\??\\D:\\"), "\\\\?\\D:\\"},
        PathCase{"volume", kLink, junction(u"\\??\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\"),
                 ""},
        PathCase{"device", kLink, symbolicLink(u"\\Device\\HarddiskVolume2\\a.eml"), ""},
        PathCase{"a name Windows refuses", kLink, symbolicLink(u"\\??\\C:\\NUL"), ""},
        PathCase{"pipe", kLink, symbolicLink(u"\\??\\UNC\\.\\PIPE\\x"), ""},
        PathCase{"local device form", kLink, symbolicLink(u"\\\\.\\PIPE\\x"), ""},
        PathCase{"long form", kLink, symbolicLink(u"\\\\?\\C:\\a.eml"), ""},
        PathCase{"relative without a name", kLink, symbolicLink(u"", true), ""},
        PathCase{"app execution alias", kLink, reparseData(0x8000001B, u"C:\\a.eml", u"", 0), ""},
        PathCase{"no data", kLink, "", ""},
        PathCase{"cut inside the head", kLink, symbolicLink(u"\\??\\D:\\a.eml").substr(0, 6), ""},
        PathCase{"cut inside the name", kLink, symbolicLink(u"\\??\\D:\\a.eml").substr(0, 30), ""},
        PathCase{"junction data shorter than its fields", kLink,
                 littleEndian(kJunctionTag, 4) + littleEndian(4, 2) + littleEndian(0, 2) +
                     std::string(4, '\0'),
                 ""}),
    support::NamedByWhat());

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

// Both conditions have to hold, and the count must be exactly 1: a count of 0 means no console to
// wait on, so a test for "fewer than 2" would be wrong even with standard error reported as a
// console.
INSTANTIATE_TEST_SUITE_P(
    Starts, ConsolePause,
    ::testing::Values(PauseCase{"double click: a console of its own", 1, true, true},
                      PauseCase{"from a terminal or a script: the shell shares it", 2, true, false},
                      PauseCase{"own console, standard error redirected", 1, false, false},
                      PauseCase{"no console at all", 0, false, false}),
    support::NamedByWhat());

}  // namespace
