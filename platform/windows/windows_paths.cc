#include "platform/windows/windows_paths.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/owners.h"
#include "platform/path_parts.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_spelling.h"

namespace sys::windows {

namespace {

constexpr std::size_t kLongestName = 255;
// Windows takes either between names.
constexpr std::string_view kSeparators = "/\\";
constexpr std::u16string_view kWideSeparators = u"/\\";

}  // namespace

bool nameIsKept(std::string_view given) {
  if (given.empty() || spelledName(given) != given) return false;
  bool ascii = std::all_of(given.begin(), given.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // NTFS holds at most 255 UTF-16 units in a name; Wine's file systems do
  // not say so.
  return (ascii ? given.size() : wideFromName(given).size()) <= kLongestName;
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

// The caller's path with the names that `spelling` covers in their
// Windows spelling, or nothing when a name is refused all the same. Each
// name is judged before the path is resolved, so that a refused name is
// refused even where ".." would have stepped over it.
std::optional<std::string> keptPath(std::string_view path, Spelling spelling) {
  std::vector<std::string_view> parts = partsOf(path, kSeparators);
  std::string kept;
  std::size_t from = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string_view name = parts[i];
    bool drive = i == 0 && name.size() == 2 && name[1] == ':';
    if (staysInFolder(name) || name == ".." || drive) continue;
    bool last = i + 1 == parts.size();
    bool spelled = spelling == Spelling::allNames || (spelling == Spelling::folders && !last);
    std::string respelled = spelled ? spelledName(name) : std::string(name);
    if (!nameIsKept(respelled)) return std::nullopt;
    if (respelled == name) continue;
    std::size_t at = static_cast<std::size_t>(name.data() - path.data());
    kept.append(path.substr(from, at - from)).append(respelled);
    from = at + name.size();
  }
  return kept.append(path.substr(from));
}

}  // namespace

WindowsPath longPath(std::u16string_view cwd, std::string_view given, Spelling spelling) {
  WindowsPath result;
  std::optional<std::string> kept = keptPath(given, spelling);
  if (!kept) {
    result.refused = true;
    return result;
  }
  std::string_view path = *kept;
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
  WindowsPath folder = longPath(cwd, path, Spelling::allNames);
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
