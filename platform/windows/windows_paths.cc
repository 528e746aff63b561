#include "platform/windows/windows_paths.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/owners.h"
#include "platform/path_parts.h"
#include "platform/windows/wide_text.h"

namespace sys::windows {

namespace {

constexpr std::string_view kRefusedBytes = "<>:\"|?*";
constexpr std::size_t kLongestName = 255;
// Windows takes either between names.
constexpr std::string_view kSeparators = "/\\";
constexpr std::u16string_view kWideSeparators = u"/\\";

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Windows takes a device name with any extension ("nul.eml") and with
// spaces before the dot for the device itself.
bool namesDevice(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain) {
    if (sameLetters(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  if (!sameLetters(prefix, "COM") && !sameLetters(prefix, "LPT")) return false;
  std::string_view number = stem.substr(3);
  // Digits 0 to 9, and the superscripts one to three, which Windows counts
  // as digits too.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool nameIsKept(std::string_view given) {
  if (given.empty()) return false;
  // Judged as the name that Windows gets: in Windows-1252, "COM\xB9" is
  // the device COM with a superscript one.
  bool ascii = std::all_of(given.begin(), given.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::u16string wide = ascii ? std::u16string() : wideFromName(given);
  std::string converted = ascii ? std::string() : utf8FromWide(wide);
  std::string_view name = ascii ? given : std::string_view(converted);
  std::size_t units = ascii ? given.size() : wide.size();
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || kRefusedBytes.find(c) != std::string_view::npos) {
      return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  // NTFS holds at most 255 UTF-16 units in a name; Wine's file systems do
  // not say so.
  if (units > kLongestName) return false;
  return !namesDevice(name);
}

namespace {

bool isSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool isSeparatorByte(char c) {
  return c == '\\' || c == '/';
}

// The root ("\\?\C:\", "\\?\UNC\server\share\") and the names under it of
// the working directory.
std::u16string rootOf(std::u16string_view cwd, std::u16string_view& rest) {
  if (cwd.starts_with(u"\\\\?\\")) {
    std::size_t end = cwd.find(u'\\', 4);
    if (cwd.substr(4).starts_with(u"UNC\\")) {
      // \\?\UNC\server\share
      end = cwd.find(u'\\', 8);
      if (end != std::u16string_view::npos) end = cwd.find(u'\\', end + 1);
    }
    if (end == std::u16string_view::npos) end = cwd.size();
    rest = cwd.substr(end);
    return std::u16string(cwd.substr(0, end));
  }
  if (cwd.size() >= 2 && isSeparator(cwd[0]) && isSeparator(cwd[1])) {
    std::size_t server = cwd.find_first_of(u"\\/", 2);
    std::size_t share =
        server == std::u16string_view::npos ? server : cwd.find_first_of(u"\\/", server + 1);
    if (share == std::u16string_view::npos) share = cwd.size();
    rest = cwd.substr(share);
    std::u16string root = u"\\\\?\\UNC\\" + std::u16string(cwd.substr(2, share - 2));
    for (char16_t& c : root) c = c == u'/' ? u'\\' : c;
    return root;
  }
  std::size_t drive = cwd.size() >= 2 && cwd[1] == u':' ? 2 : 0;
  rest = cwd.substr(drive);
  return u"\\\\?\\" + std::u16string(cwd.substr(0, drive));
}

// The names of `text`, taking ".." as a step up (never above the root).
void addNames(std::vector<std::u16string>& names, std::u16string_view text) {
  for (std::u16string_view name : partsOf(text, kWideSeparators)) {
    if (name == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!staysInFolder(name)) {
      names.emplace_back(name);
    }
  }
}

// "C:\x" and "\\server\share\x" carry their own root; "\x" is on the
// working directory's drive.
bool carriesRoot(std::string_view path) {
  bool drive = path.size() >= 3 && path[1] == ':' && isSeparatorByte(path[2]);
  bool unc = path.size() >= 2 && isSeparatorByte(path[0]) && isSeparatorByte(path[1]);
  return drive || unc;
}

// Checks each name of the caller's path before it is resolved, so that a
// refused name is refused even where ".." would have stepped over it.
bool namesKept(std::string_view path) {
  std::vector<std::string_view> parts = partsOf(path, kSeparators);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view name = parts[i];
    bool drive = i == 0 && name.size() == 2 && name[1] == ':';
    if (!staysInFolder(name) && name != ".." && !drive && !nameIsKept(name)) return false;
  }
  return true;
}

}  // namespace

WindowsPath longPath(std::u16string_view cwd, std::string_view path) {
  WindowsPath result;
  if (!namesKept(path)) {
    result.refused = true;
    return result;
  }
  std::u16string widePath = wideFromPath(path);
  std::vector<std::u16string> names;
  std::u16string_view rest;
  std::u16string root;
  if (carriesRoot(path)) {
    root = rootOf(widePath, rest);
    addNames(names, rest);
  } else {
    root = rootOf(cwd, rest);
    if (path.empty() || !isSeparatorByte(path[0])) addNames(names, rest);
    addNames(names, widePath);
  }
  result.wide = root;
  for (const std::u16string& name : names) result.wide.append(u"\\").append(name);
  if (names.empty()) result.wide += u'\\';
  return result;
}

WindowsPath listPattern(std::u16string_view cwd, std::string_view path) {
  WindowsPath folder = longPath(cwd, path);
  if (folder.refused) return folder;
  if (folder.wide.back() != u'\\') folder.wide += u'\\';
  folder.wide += u'*';
  return folder;
}

std::vector<std::string> foldersOnPath(std::string_view path) {
  std::vector<std::string> folders;
  std::string sofar;
  std::vector<std::string_view> parts = partsOf(path, kSeparators);
  parts.pop_back();  // the last name is the entry itself
  for (std::string_view name : parts) {
    if (name == "..") {
      if (!folders.empty()) folders.pop_back();
      sofar = folders.empty() ? "" : folders.back();
    } else if (!staysInFolder(name)) {
      if (!sofar.empty()) sofar += '/';
      sofar.append(name);
      folders.push_back(sofar);
    }
  }
  return folders;
}

std::optional<std::string> runPathOf(std::u16string_view cwdLong, std::u16string_view target) {
  std::u16string_view folder = cwdLong;
  if (folder.ends_with(u'\\')) folder.remove_suffix(1);
  if (target.size() <= folder.size() + 1 || !target.starts_with(folder) ||
      target[folder.size()] != u'\\') {
    return std::nullopt;
  }
  std::u16string rest(target.substr(folder.size() + 1));
  for (char16_t& c : rest) c = c == u'\\' ? u'/' : c;
  return utf8FromWide(rest);
}

ReparseRule reparseRule(std::uint32_t tag) {
  constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  constexpr std::uint32_t kLastReserved = 2;            // IO_REPARSE_TAG_RESERVED_TWO
  constexpr std::uint32_t kNfsTag = 0x80000014;         // IO_REPARSE_TAG_NFS
  if (tag == kSymbolicLinkTag || tag == kJunctionTag) return ReparseRule::follow;
  if ((tag & kNameSurrogate) != 0 || tag <= kLastReserved || tag == kNfsTag) {
    return ReparseRule::refuse;
  }
  return ReparseRule::open;
}

namespace {

// Reparse data and security identifiers are little-endian structures.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The length of the security identifier at the start of `sid`, or 0 when
// it is none: revision 1, at most 15 sub-authorities of 4 bytes after the
// 8 bytes of its head.
std::size_t sidLength(std::string_view sid) {
  constexpr std::size_t kHead = 8;
  constexpr std::size_t kMostSubAuthorities = 15;
  if (sid.size() < kHead || sid[0] != 1) return 0;
  std::size_t count = static_cast<unsigned char>(sid[1]);
  std::size_t length = kHead + 4 * count;
  return count <= kMostSubAuthorities && length <= sid.size() ? length : 0;
}

}  // namespace

bool ownerIsUser(std::string_view ownerSid, std::string_view userSid) {
  std::size_t length = sidLength(ownerSid);
  return length != 0 && length == sidLength(userSid) &&
         ownerSid.substr(0, length) == userSid.substr(0, length);
}

std::vector<std::string> trustedOwners(std::string_view user, std::string_view tokenOwner,
                                       std::string_view workingFolderOwner) {
  static const std::string kSystem("\x01\x01\0\0\0\0\0\x05\x12\0\0\0", 12);  // S-1-5-18
  // S-1-5-32-544
  static const std::string kAdministrators("\x01\x02\0\0\0\0\0\x05\x20\0\0\0\x20\x02\0\0", 16);
  // S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464
  static const std::string kTrustedInstaller(
      "\x01\x06\0\0\0\0\0\x05\x50\0\0\0\xB5\x89\xFB\x38\x19\x84\xC2\xCB"
      "\x5C\x6C\x23\x6D\x57\x00\x77\x6E\xC0\x02\x64\x87",
      32);
  std::vector<std::string> trusted = {kSystem, kAdministrators, kTrustedInstaller};
  for (std::string_view owner : {user, tokenOwner, workingFolderOwner}) {
    if (sidLength(owner) != 0) trusted.emplace_back(owner);
  }
  return trusted;
}

bool ownerIsTrusted(std::string_view owner, const std::vector<std::string>& trusted) {
  return isTrustedOwner<std::string>(
      std::string(owner), trusted, false,
      [](const std::string& a, const std::string& b) { return ownerIsUser(a, b); });
}

namespace {

struct Substitute {
  std::u16string name;
  bool relative = false;
  bool found = false;
};

// The name that Windows itself would go on with (the substitute name, not
// the one shown to people), from a symbolic link's or a junction's data.
Substitute substituteOf(std::string_view data) {
  constexpr std::size_t kHead = 8;        // tag, length of the rest, reserved
  constexpr std::uint32_t kRelative = 1;  // SYMLINK_FLAG_RELATIVE
  Substitute s;
  if (data.size() < kHead) return s;
  std::uint32_t tag = littleEndian(data, 0, 4);
  std::size_t length = littleEndian(data, 4, 2);
  if (reparseRule(tag) != ReparseRule::follow || kHead + length > data.size()) return s;
  // Both start with the name's offset and length and the shown name's; a
  // symbolic link has its flags after them.
  std::size_t fields = tag == kSymbolicLinkTag ? 12 : 8;
  if (length < fields) return s;
  std::size_t offset = littleEndian(data, kHead, 2);
  std::size_t bytes = littleEndian(data, kHead + 2, 2);
  if (bytes == 0 || bytes % 2 != 0 || offset + bytes > length - fields) return s;
  s.relative = tag == kSymbolicLinkTag && (littleEndian(data, kHead + 8, 4) & kRelative) != 0;
  std::size_t at = kHead + fields + offset;
  for (std::size_t i = 0; i < bytes; i += 2) {
    s.name += static_cast<char16_t>(littleEndian(data, at + i, 2));
  }
  s.found = true;
  return s;
}

// "\??\C:\x" and "\??\UNC\server\share\x", the system's own forms of
// the drive and share paths, as the paths a program writes.
std::u16string programsForm(std::u16string_view name) {
  if (!name.starts_with(u"\\??\\")) return std::u16string(name);
  name.remove_prefix(4);
  if (name.starts_with(u"UNC\\")) return u"\\\\" + std::u16string(name.substr(4));
  return std::u16string(name);
}

WindowsPath refusal() {
  WindowsPath path;
  path.refused = true;
  return path;
}

}  // namespace

WindowsPath linkTarget(std::u16string_view link, std::string_view reparseData) {
  Substitute target = substituteOf(reparseData);
  if (!target.found) return refusal();
  if (target.relative) {
    std::size_t slash = link.rfind(u'\\');
    std::u16string_view folder = link.substr(0, slash == std::u16string_view::npos ? 0 : slash);
    return longPath(folder, utf8FromWide(target.name));
  }
  std::string path = utf8FromWide(programsForm(target.name));
  // A volume ("\\?\Volume{...}\x") or a device ("\\.\PIPE\x") is no place
  // of a message or a log.
  bool device = path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\");
  if (!carriesRoot(path) || device) return refusal();
  return longPath(u"", path);
}

bool pausesAtExit(unsigned long processesOnConsole, bool stderrIsConsole) {
  return processesOnConsole == 1 && stderrIsConsole;
}

}  // namespace sys::windows
