// The seam on Windows: the wide-character file API throughout, names
// converted from and to UTF-8 (WTF-8) at this layer's edge, and every path
// handed to the system in its long `\\?\` form.
//
// Laid out in the same sections as posix/system.cc; the loops that the two
// share are in native_loops.h.
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <shellapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/held_folders.h"
#include "platform/native_clock.h"
#include "platform/native_loops.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows/copy_access.h"
#include "platform/windows/download_mark.h"
#include "platform/windows/run_lock.h"
#include "platform/windows/stop.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_paths.h"
#include "platform/windows/windows_spelling.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

namespace sys {

namespace {

// Others may read and write a message or copy while postvane holds it, but
// not delete or rename it.
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// --- failures and open files ------------------------------------------------

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The system's text for `code`: US English where the system has it, its
// own language otherwise, without the line end it comes with.
std::string systemMessage(DWORD code) {
  const DWORD flags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t buffer[512];
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             buffer, 512, nullptr);
  if (n == 0) n = ::FormatMessageW(flags, nullptr, code, 0, buffer, 512, nullptr);
  if (n == 0) return "error " + std::to_string(code);
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\r' || text.back() == u'\n')) {
    text.pop_back();
  }
  return utf8FromWide(text);
}

Failure kindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Failure::notFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Failure::exists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Failure::inUse;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return Failure::nameRefused;
    default:
      return Failure::other;
  }
}

Error failed(std::string_view op, std::string_view path, DWORD code) {
  return Error::fileOp(op, path, {kindOf(code), static_cast<long>(code), systemMessage(code)});
}

std::u16string workingDirectory() {
  std::u16string cwd(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()),
                                     reinterpret_cast<wchar_t*>(cwd.data()));
    if (n == 0) return u".";
    if (n < cwd.size()) {
      cwd.resize(n);
      return cwd;
    }
    cwd.resize(n);
  }
}

// The long form of `path`, or the error `op` fails with: a zero byte is
// refused as on every platform, a name that Windows would refuse or alter
// as an invalid name, unless it names a folder and so takes its Windows
// spelling (a look and a folder's making spell every name).
bool resolve(std::string_view op, const std::string& path, std::u16string& wideOut, Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath(op, path);
    return false;
  }
  bool folderOrLook = op == "query" || op == "mkdir";
  windows::WindowsPath resolved =
      windows::longPath(workingDirectory(), path,
                        folderOrLook ? windows::Spelling::allNames : windows::Spelling::folders);
  if (resolved.refused) {
    error = failed(op, path, ERROR_INVALID_NAME);
    return false;
  }
  wideOut = std::move(resolved.wide);
  return true;
}

class Handle : public OpenFile {
 public:
  explicit Handle(HANDLE handle, std::u16string name = {})
      : handle_(handle), name_(std::move(name)) {}
  // A message held for its move: `mover` is what moveMessage renames (the
  // handle itself when null), or none when the message could not be opened
  // with the right to move it.
  Handle(HANDLE handle, std::u16string name, bool movable, HANDLE mover, bool followed)
      : handle_(handle),
        name_(std::move(name)),
        movable_(movable),
        followed_(followed),
        mover_(mover) {}
  ~Handle() override {
    ::CloseHandle(handle_);
    if (mover_ != nullptr) ::CloseHandle(mover_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE mover() const {
    if (!movable_) return nullptr;
    return mover_ != nullptr ? mover_ : handle_;
  }
  // Whether the user's own link was followed to what the handle reads.
  bool followedLink() const { return followed_; }
  // For a message: the access list its copies get, learnt at its first
  // copy, as a message is opened once for all its copies.
  std::unique_ptr<windows::CopyAccess>& copyAccess() const { return copyAccess_; }
  // For a message: the long form of what was opened, and its download
  // mark, read at its first copy (none: an empty mark).
  const std::u16string& name() const { return name_; }
  std::optional<std::string>& downloadMark() const { return downloadMark_; }
  // For a message: its size and last write as its open found them, and
  // whether they are still the same. Other programs may write to a held
  // message (it shares writing), so that is looked at again before its move.
  void recordWritten() { written_ = writtenNow(); }
  // A file system that does not say is taken at its word.
  bool unwritten() const { return !written_ || written_ == writtenNow(); }

 private:
  std::optional<std::pair<LONGLONG, LONGLONG>> writtenNow() const {
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard) ||
        !::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic)) {
      return std::nullopt;
    }
    return std::pair(standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart);
  }

  HANDLE handle_;
  std::u16string name_;
  bool movable_ = false;
  bool followed_ = false;
  HANDLE mover_ = nullptr;
  std::optional<std::pair<LONGLONG, LONGLONG>> written_;
  mutable std::unique_ptr<windows::CopyAccess> copyAccess_;
  mutable std::optional<std::string> downloadMark_;
};

HANDLE handleOf(const File& file) {
  return static_cast<const Handle&>(*file).get();
}

// The calls of the loops that both native systems share.
struct NativeCalls {
  using Code = DWORD;
  using Name = std::u16string;
  static constexpr std::size_t kCopyBlock = 65536;
  // Past the most links in a row, as on Linux.
  static constexpr Code kTooManyLinks = ERROR_CANT_RESOLVE_FILENAME;
  static long readSome(const File& in, std::uint64_t offset, char* into, std::size_t size,
                       Code& code);
  static Code writeAll(const File& out, const char* data, std::size_t size);
  static Error failed(std::string_view op, std::string_view path, Code code) {
    return sys::failed(op, path, code);
  }
  static Code ownLinkTarget(const Name& link, Name& target);
  // The link went, or was replaced by another entry, since the open.
  static bool changedMeanwhile(Code code) {
    return code == ERROR_NOT_A_REPARSE_POINT || code == ERROR_FILE_NOT_FOUND;
  }
  // A message is held from its open to its move (openMessage): no other
  // program renames, deletes or replaces it meanwhile, so the look before
  // its move asks whether it was written to, and, where it could not be
  // held, whether its name still names it. A folder does not open as one.
  static bool isFolder(const File&) { return false; }
  static Error unchanged(const File& message, const std::string& path);
  static bool standsAt(const File& message, const std::string& path);
  // Its handle stays open for the move through it (moveMessage), until the
  // message goes.
  static void closeMessage(File&) {}
  // A copy is made under its name, marked for deletion until it is named;
  // taken back by marking this very file again through its own handle,
  // which stays open until the copy goes, whatever stands at its name by
  // then.
  struct CopyPlace {};
  static Error nameCopy(File& copy, CopyPlace&, const std::string& path);
  static Error closeCopy(File&, const std::string&) { return {}; }
  static Error takeBackCopy(File& copy, const CopyPlace&, const std::string& path);
  static void discardCopy(File& copy, const CopyPlace&) { copy.reset(); }
};

// Whether what `h` holds (opened with DELETE access) goes when its last
// handle closes: set on a copy until it is whole, so that a run killed
// meanwhile, or a copy abandoned, leaves nothing.
bool markForDeletion(HANDLE h, bool marked) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(marked)};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// A copy being written, marked for deletion (when the mark could be set)
// until it is whole; opened with DELETE access, so that the mark can be
// set again, on this very file, to take it back.
class CopyHandle : public Handle {
 public:
  CopyHandle(HANDLE handle, bool marked) : Handle(handle), marked_(marked) {}
  // Clears the mark: the whole copy stays when it is closed.
  DWORD keep() const {
    if (marked_ && !markForDeletion(get(), false)) return ::GetLastError();
    return 0;
  }

 private:
  bool marked_;
};

// --- users -------------------------------------------------------------------

// The bytes of a security identifier; empty when there is none.
std::string sidBytes(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

// One security identifier that the process's token names: its user
// (TokenUser) or the owner it gives new objects (TokenOwner). Empty when
// the token does not say, so that no owner matches it.
std::string tokenSid(TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle closed(token);
  DWORD size = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &size);
  std::vector<std::uint64_t> info((size + 7) / 8);
  if (size == 0 || !::GetTokenInformation(token, which, info.data(), size, &size)) return {};
  if (which == TokenOwner)
    return sidBytes(reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner);
  return sidBytes(reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid);
}

// The user the process runs as, learnt once.
const std::string& runningUser() {
  static const std::string user = tokenSid(TokenUser);
  return user;
}

// The parts `what` of the security descriptor of what `h` holds, in
// `buffer`; null when they cannot be read. A buffer that is large enough
// for nearly every descriptor makes it one question to the system.
PSECURITY_DESCRIPTOR securityOf(HANDLE h, SECURITY_INFORMATION what,
                                std::vector<std::uint64_t>& buffer) {
  buffer.assign(512, 0);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
    DWORD needed = 0;
    if (::GetKernelObjectSecurity(h, what, buffer.data(), size, &needed)) return buffer.data();
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) return nullptr;
    buffer.assign((needed + 7) / 8, 0);
  }
}

// The owner of what `h` holds; empty when it cannot be learnt.
std::string ownerOf(HANDLE h) {
  std::vector<std::uint64_t> buffer;
  PSECURITY_DESCRIPTOR descriptor = securityOf(h, OWNER_SECURITY_INFORMATION, buffer);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (descriptor == nullptr || !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    return {};
  }
  return sidBytes(owner);
}

// The name of the account with the security identifier `sid`, as Windows
// shows it without its domain; the identifier itself (S-1-5-...) when the
// account is not known here.
std::string accountName(const std::string& sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  auto* id = reinterpret_cast<PSID>(const_cast<char*>(sid.data()));
  if (::LookupAccountSidW(nullptr, id, name, &nameSize, domain, &domainSize, &use)) {
    return utf8FromWide(std::u16string_view(reinterpret_cast<const char16_t*>(name), nameSize));
  }
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(id, &text)) return "?";
  std::string shown = utf8FromWide(reinterpret_cast<const char16_t*>(text));
  ::LocalFree(text);
  return shown;
}

// --- the run's own folders: opened once, no symbolic link on the way --------

// What `h` holds: its attributes and, for a reparse point, its tag.
bool tagOf(HANDLE h, FILE_ATTRIBUTE_TAG_INFO& info, DWORD& code) {
  if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    code = 0;
    return true;
  }
  code = ::GetLastError();
  return false;
}

bool isReparsePoint(const FILE_ATTRIBUTE_TAG_INFO& info) {
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether `h` holds a link of a kind that is followed.
bool holdsFollowedLink(HANDLE h, DWORD& code) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!tagOf(h, info, code)) return false;
  return isReparsePoint(info) &&
         windows::reparseRule(info.ReparseTag) == windows::ReparseRule::follow;
}

// Whether `a` and `b` hold one file: the same volume and the same file
// index on it.
bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The attributes of the entry itself: a reparse point (a link) is looked
// at, never followed. INVALID_FILE_ATTRIBUTES with the reason in `code`.
DWORD attributesOf(const std::string& path, DWORD& code) {
  std::u16string longName;
  Error error;
  if (!resolve("query", path, longName, error)) {
    code = ERROR_INVALID_NAME;
    return INVALID_FILE_ATTRIBUTES;
  }
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(wide(longName), GetFileExInfoStandard, &data)) {
    return data.dwFileAttributes;
  }
  code = ::GetLastError();
  return INVALID_FILE_ATTRIBUTES;
}

// The reparse tag of the entry at `path` as its folder's listing gives it
// (dwReserved0), which opens nothing: an online-only file is not
// downloaded by being looked at. 0, a tag that is refused, when the
// listing does not say.
DWORD listedTag(const std::string& path) {
  std::u16string longName;
  Error error;
  if (!resolve("query", path, longName, error)) return 0;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(wide(longName), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(find);
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry.dwReserved0 : 0;
}

// Whether the entry at `path` is a link: a reparse point other than those
// whose file-system filter supplies a file's or folder's content (a folder
// synced by OneDrive is a folder).
bool linkAt(const std::string& path) {
  DWORD code = 0;
  DWORD attributes = attributesOf(path, code);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  return windows::reparseRule(listedTag(path)) != windows::ReparseRule::open;
}

// The owner of the working folder; empty when it cannot be learnt.
std::string workingFolderOwner() {
  HANDLE h = ::CreateFileW(wide(workingDirectory()), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  Handle held(h);
  return ownerOf(h);
}

// What a held folder is opened with: enough to look at it and to name
// entries relative to it, and no FILE_SHARE_DELETE.
constexpr DWORD kHeldFolderAccess =
    FILE_READ_ATTRIBUTES | READ_CONTROL | FILE_TRAVERSE | SYNCHRONIZE;

// Why the folder that `h` holds is not used, or 0: it must be a folder, no
// link, and belong to one of `trusted`.
DWORD refusalOf(HANDLE h, const std::vector<std::string>& trusted) {
  FILE_ATTRIBUTE_TAG_INFO info;
  DWORD code = 0;
  if (!tagOf(h, info, code)) return code;
  if (isReparsePoint(info) && windows::reparseRule(info.ReparseTag) != windows::ReparseRule::open) {
    return ERROR_CANT_RESOLVE_FILENAME;
  }
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (!windows::ownerIsTrusted(ownerOf(h), trusted)) return ERROR_ACCESS_DENIED;
  return 0;
}

// The folders of the run (the sorting root, the address folders, the
// backup folder), each opened and checked once, and then held open without
// FILE_SHARE_DELETE while the run uses it: a held folder can be neither
// renamed, nor removed, nor replaced by a link, and no folder on its path
// can be renamed while it is open. So a path through held folders leads
// where the checks were made, and no folder needs a second look. Which
// folders stay held is the policy of held_folders.h.
class HeldFolders {
 public:
  HeldFolders() = default;
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;
  ~HeldFolders() { releaseAll(); }

  // Holds every folder on `path`; 0 when all are held, otherwise why not:
  // ERROR_PATH_NOT_FOUND for one that is missing, ERROR_DIRECTORY for one
  // that is no folder, ERROR_CANT_RESOLVE_FILENAME for a link,
  // ERROR_ACCESS_DENIED for another's, or what the open said.
  DWORD pin(const std::string& path) {
    for (const std::string& folder : windows::foldersOnPath(path)) {
      if (held_.count(folder) != 0) {
        order_.used(folder);
        continue;
      }
      while (std::optional<std::string> oldest = order_.toLetGo(folder, kMaxHeldFolders)) {
        letGo(*oldest);
      }
      if (DWORD code = hold(folder); code != 0) return code;
    }
    return 0;
  }

  void releaseAll() {
    for (auto& [folder, h] : held_) ::CloseHandle(h);
    held_.clear();
    order_.clear();
    trusted_.clear();
  }

  // The owner of the folder at `path` when it is one that is not used for
  // its owner alone.
  std::optional<std::string> foreignOwner(const std::string& path) {
    if (held_.count(path) != 0) return std::nullopt;
    HANDLE h = openFolder(path);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    Handle opened(h);
    if (refusalOf(h, trusted()) != ERROR_ACCESS_DENIED) return std::nullopt;
    return ownerOf(h);
  }

  // Holds `made`, the folder at `path` that the run has just made.
  void adopt(const std::string& path, HANDLE made) {
    if (!held_.emplace(path, made).second) {
      ::CloseHandle(made);
      return;
    }
    order_.used(path);
  }

  // The held folder in which `path` names an entry; null for an entry of
  // the working folder. Only after `pin(path)` succeeded.
  HANDLE folderOf(const std::string& path) const {
    std::vector<std::string> folders = windows::foldersOnPath(path);
    if (folders.empty()) return nullptr;
    auto found = held_.find(folders.back());
    return found == held_.end() ? nullptr : found->second;
  }

 private:
  // Lets go of the folder at `key` and of every folder held below it.
  void letGo(const std::string& key) {
    for (auto it = held_.begin(); it != held_.end();) {
      if (!HeldFolderOrder::isAtOrBelow(it->first, key)) {
        ++it;
        continue;
      }
      ::CloseHandle(it->second);
      order_.dropped(it->first);
      it = held_.erase(it);
    }
  }

  const std::vector<std::string>& trusted() {
    if (trusted_.empty()) {
      trusted_ = windows::trustedOwners(runningUser(), tokenSid(TokenOwner), workingFolderOwner());
    }
    return trusted_;
  }

  // The folder at `folder` itself, a link included, as a held folder is
  // opened.
  static HANDLE openFolder(const std::string& folder) {
    std::u16string name;
    Error error;
    if (!resolve("query", folder, name, error)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(wide(name), kHeldFolderAccess, kShared, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }

  DWORD hold(const std::string& folder) {
    HANDLE h = openFolder(folder);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD code = ::GetLastError();
      return kindOf(code) == Failure::notFound ? ERROR_PATH_NOT_FOUND : code;
    }
    if (DWORD code = refusalOf(h, trusted()); code != 0) {
      ::CloseHandle(h);
      return code;
    }
    held_.emplace(folder, h);
    order_.used(folder);
    return 0;
  }

  std::unordered_map<std::string, HANDLE> held_;
  HeldFolderOrder order_;  // which go first, by the policy of held_folders.h
  // Learnt at the first folder held, as the working folder's owner is one.
  std::vector<std::string> trusted_;
};

// Makes the folder `longName` (in the held folder `parent`, or by its whole
// path when null) and gives it opened as a held folder is: the handle is
// the folder this call made, so it is the user's without a look at it.
DWORD makeFolder(HANDLE parent, const std::u16string& longName, HANDLE& made) {
  std::u16string name = parent != nullptr ? longName.substr(longName.rfind(u'\\') + 1)
                                          : u"\\??\\" + longName.substr(4);
  UNICODE_STRING ntName;
  ntName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  ntName.MaximumLength = ntName.Length;
  ntName.Buffer = reinterpret_cast<PWSTR>(name.data());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &ntName, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK done{};
  constexpr ULONG kCreate = 2;                    // FILE_CREATE
  constexpr ULONG kFolder = 0x1 | 0x20 | 0x4000;  // directory, synchronous, for backup
  NTSTATUS status = ::NtCreateFile(&made, kHeldFolderAccess, &attributes, &done, nullptr,
                                   FILE_ATTRIBUTE_NORMAL, kShared, kCreate, kFolder, nullptr, 0);
  return NT_SUCCESS(status) ? 0 : ::RtlNtStatusToDosError(status);
}

// What an operation below folders that could not be held fails with: as
// Windows would say it, "path not found" where a folder is missing or is a
// file.
Error pinFailure(std::string_view op, std::string_view path, DWORD code) {
  return failed(op, path, code == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : code);
}

// `unknown`, with what the system said for `code` in `why` when given.
Presence unknownFor(DWORD code, SystemFailure* why) {
  if (why != nullptr) *why = {kindOf(code), static_cast<long>(code), systemMessage(code)};
  return Presence::unknown;
}

Presence presenceAt(HeldFolders& folders, const std::string& path, SystemFailure* why) {
  if (holdsZeroByte(path)) {
    if (why != nullptr) *why = refusedPath("stat", path).failure();
    return Presence::unknown;
  }
  DWORD code = folders.pin(path);
  if (code == 0 && attributesOf(path, code) != INVALID_FILE_ATTRIBUTES) return Presence::exists;
  // A file where a folder of the path should be (ERROR_DIRECTORY): "not a
  // folder", as POSIX says, and no absence that would make a message new.
  if (code != ERROR_DIRECTORY && kindOf(code) == Failure::notFound) return Presence::notFound;
  return unknownFor(code, why);
}

// --- entries of the working folder: only the user's own links ---------------

// The target of the link at `link` if the link belongs to the running user
// and is one that names a path, or ERROR_ACCESS_DENIED, as the other
// links are refused. Owner and target are read from the one link that was
// opened, so a link swapped in meanwhile is never the one followed.
// ERROR_NOT_A_REPARSE_POINT: `link` is no link now.
DWORD NativeCalls::ownLinkTarget(const std::u16string& link, std::u16string& target) {
  HANDLE h = ::CreateFileW(wide(link), READ_CONTROL | FILE_READ_ATTRIBUTES, kShared, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  Handle held(h);
  DWORD code = 0;
  if (!holdsFollowedLink(h, code)) return code != 0 ? code : ERROR_NOT_A_REPARSE_POINT;
  if (!windows::ownerIsUser(ownerOf(h), runningUser())) return ERROR_ACCESS_DENIED;
  std::string data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, '\0');
  DWORD size = 0;
  if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &size, nullptr)) {
    return ::GetLastError();
  }
  data.resize(size);
  windows::WindowsPath next = windows::linkTarget(link, data);
  if (next.refused) return ERROR_ACCESS_DENIED;
  target = std::move(next.wide);
  return 0;
}

// The entry at `name` opened normally, once `itself` (the entry opened
// with FILE_FLAG_OPEN_REPARSE_POINT) showed it to be a reparse point that
// is no link: its file-system filter then supplies the content, the cloud
// files' driver downloading it first if it is not on the disk, and a
// failed download is this open's failure. `itself`, held meanwhile, keeps
// the name from being renamed or deleted (it does not share deletion);
// were it changed in place into a link, this open would reach another file
// and is refused.
// Where `itself` holds the entry for its move (DELETE access, deletion not
// shared), this open reads only and shares deletion with it.
HANDLE openThroughFilter(const std::u16string& name, HANDLE itself, DWORD access, DWORD flags,
                         DWORD& code) {
  DWORD share = (access & DELETE) != 0 ? kShared | FILE_SHARE_DELETE : kShared;
  HANDLE h =
      ::CreateFileW(wide(name), access & ~DELETE, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return h;
  }
  if (sameFile(h, itself)) return h;
  ::CloseHandle(h);
  code = ERROR_ACCESS_DENIED;
  return INVALID_HANDLE_VALUE;
}

// The entry at `name` opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a
// link is opened itself and never followed by the system. A link of a kind
// that is followed sets `isLink` (its handle is then closed, or kept in
// `held` when given); any other link is refused; a reparse point that is no
// link is opened through its filter, the entry itself kept in `held` when
// given. `share` is what the entry's own open shares.
HANDLE openItself(const std::u16string& name, DWORD access, DWORD disposition, DWORD flags,
                  bool& isLink, DWORD& code, DWORD share = kShared, HANDLE* held = nullptr) {
  HANDLE h = ::CreateFileW(wide(name), access, share, nullptr, disposition,
                           flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return h;
  }
  FILE_ATTRIBUTE_TAG_INFO info;
  if (tagOf(h, info, code) && !isReparsePoint(info)) return h;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (code == 0) {
    switch (windows::reparseRule(info.ReparseTag)) {
      case windows::ReparseRule::open:
        opened = openThroughFilter(name, h, access, flags, code);
        break;
      case windows::ReparseRule::follow:
        isLink = true;
        break;
      case windows::ReparseRule::refuse:
        code = ERROR_ACCESS_DENIED;
        break;
    }
  }
  if (held != nullptr && (isLink || opened != INVALID_HANDLE_VALUE)) {
    *held = h;
  } else {
    ::CloseHandle(h);
  }
  return opened;
}

// The files that a run reads or appends to may be the user's own links to
// files kept elsewhere; another's link is refused, as is a chain of more
// links than Linux follows.
File openEntry(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
               Error& error) {
  std::u16string name;
  if (!resolve("open", path, name, error)) return nullptr;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::u16string opened;
  auto openWithoutFollowing = [&](const std::u16string& at, bool& isLink, DWORD& code) {
    h = sys::openItself(at, access, disposition, flags, isLink, code);
    if (h != INVALID_HANDLE_VALUE) opened = at;
    return h != INVALID_HANDLE_VALUE;
  };
  if (DWORD code = openFollowingOwnLinks<NativeCalls>(name, openWithoutFollowing); code != 0) {
    error = failed("open", path, code);
    return nullptr;
  }
  error = Error();
  return std::make_unique<Handle>(h, std::move(opened));
}

// A message opened for reading and held for its move: its entry in the
// working folder is opened with DELETE access, and shares reading and
// writing but not deletion, so that no other program renames or deletes it
// while it is filed. The handle that reads it moves it, unless the entry
// is the user's own link, or a file that its file-system filter supplies:
// then the target, or the filter's file, is read through a handle of its
// own (sharing deletion with the entry's), and the entry's handle, held
// from the first open on, moves the link or the file itself. With
// `movable` false the message is opened for reading only, deletion shared,
// so that it can be moved by its name.
File openMessage(const std::string& path, bool movable, Error& error) {
  std::u16string name;
  if (!resolve("open", path, name, error)) return nullptr;
  HANDLE h = INVALID_HANDLE_VALUE, entry = nullptr;
  std::u16string opened;
  auto openWithoutFollowing = [&](const std::u16string& at, bool& isLink, DWORD& code) {
    bool holds = movable && entry == nullptr && at == name;
    DWORD access = holds ? GENERIC_READ | DELETE : GENERIC_READ;
    DWORD share = movable ? kShared : kShared | FILE_SHARE_DELETE;
    h = sys::openItself(at, access, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, isLink, code, share,
                        holds ? &entry : nullptr);
    if (h != INVALID_HANDLE_VALUE) opened = at;
    return h != INVALID_HANDLE_VALUE;
  };
  DWORD code = openFollowingOwnLinks<NativeCalls>(name, openWithoutFollowing);
  if (code != 0) {
    if (entry != nullptr) ::CloseHandle(entry);
    error = failed("open", path, code);
    return nullptr;
  }
  error = Error();
  bool followed = opened != name;
  auto message = std::make_unique<Handle>(h, std::move(opened), movable, entry, followed);
  message->recordWritten();
  return message;
}

// Scanners and the indexer hold a file for moments: an open that meets
// another program's hold is tried again a few times within about a second.
constexpr int kHeldTries = 5;
constexpr DWORD kHeldPauseMilliseconds = 250;

// Where the volume refuses the right to move (read-only media, some
// shares), the message is read as before and moved by its name.
bool refusesMoving(const Error& error) {
  return error.code() == ERROR_ACCESS_DENIED || error.code() == ERROR_WRITE_PROTECT;
}

File openHeldMessage(const std::string& path, Error& error) {
  File file;
  for (int tries = 1;; ++tries) {
    file = openMessage(path, true, error);
    if (!error || error.kind() != Failure::inUse || tries == kHeldTries ||
        windows::closeRequested()) {
      break;
    }
    ::Sleep(kHeldPauseMilliseconds);
  }
  if (error && refusesMoving(error)) file = openMessage(path, false, error);
  return file;
}

// --- reading and writing -----------------------------------------------------

// Reads into `into` from `offset`, so that a message opened once is read
// from its start for each copy; gives the number read, or -1 with the
// failure's code.
long readSomeAt(HANDLE h, char* into, DWORD size, std::uint64_t offset, DWORD& code) {
  // A plain read at a position set first: a read at an OVERLAPPED offset
  // queues a completion, which under Wine is a round trip to its server for
  // every read. A pipe has no position and reads on where it is.
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::GetFileType(h) == FILE_TYPE_DISK) {
    code = ::GetLastError();
    return -1;
  }
  DWORD n = 0;
  if (!::ReadFile(h, into, size, &n, nullptr)) {
    code = ::GetLastError();
    // The end of the file, or a pipe's writer that went away.
    return code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(n);
}

DWORD writeAll(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, NativeCalls::kCopyBlock));
    if (!::WriteFile(h, data, chunk, &n, nullptr)) return ::GetLastError();
    if (n == 0) return ERROR_DISK_FULL;
    data += n;
    size -= n;
  }
  return 0;
}

// Once the console window is closing, no read goes on: the header search
// or the copy in hand is abandoned, so that the run ends within the few
// seconds Windows gives it.
long NativeCalls::readSome(const File& in, std::uint64_t offset, char* into, std::size_t size,
                           DWORD& code) {
  if (windows::closeRequested()) {
    code = ERROR_CANCELLED;
    return -1;
  }
  DWORD room = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  return readSomeAt(handleOf(in), into, room, offset, code);
}

DWORD NativeCalls::writeAll(const File& out, const char* data, std::size_t size) {
  return sys::writeAll(handleOf(out), data, size);
}

// --- copies ------------------------------------------------------------------

// The message's access list, as copyAccess needs it; unknown when the
// message is not open or its descriptor cannot be read.
windows::MessageAccess accessOf(HANDLE message) {
  windows::MessageAccess access;
  std::vector<std::uint64_t> buffer;
  PSECURITY_DESCRIPTOR descriptor = securityOf(message, DACL_SECURITY_INFORMATION, buffer);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  if (descriptor != nullptr && ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
      ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) {
    access.known = true;
    access.control = control;
    if (present && list != nullptr) {
      access.list.assign(reinterpret_cast<const char*>(list), list->AclSize);
    }
  }
  return access;
}

const windows::CopyAccess& copyAccessFor(const OpenFile* message) {
  static const windows::CopyAccess usersAlone =
      windows::copyAccess(windows::MessageAccess(), runningUser());
  if (!message) return usersAlone;
  const auto& handle = static_cast<const Handle&>(*message);
  if (!handle.copyAccess()) {
    handle.copyAccess() = std::make_unique<windows::CopyAccess>(
        windows::copyAccess(accessOf(handle.get()), runningUser()));
  }
  return *handle.copyAccess();
}

// The security descriptor that a copy is created with, when its message's
// list says it needs one of its own.
class CopySecurity {
 public:
  // False when the descriptor could not be made (the copy is then not
  // made, rather than made more readable than its message).
  bool prepare(const windows::CopyAccess& copy) {
    if (!copy.list) return true;
    list_.assign((copy.list->size() + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    std::copy(copy.list->begin(), copy.list->end(), reinterpret_cast<char*>(list_.data()));
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(list_.data()),
                                       FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED,
                                          copy.isProtected ? SE_DACL_PROTECTED : 0);
  }
  // Null: what the folder gives.
  SECURITY_ATTRIBUTES* attributes() { return list_.empty() ? nullptr : &attributes_; }

 private:
  std::vector<DWORD> list_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// --- moves -------------------------------------------------------------------

// Renames what `h` holds (opened with DELETE access) to `name` in the held
// folder `folder`, or to the whole path `name` when `folder` is null, never
// replacing what stands there.
DWORD renameHeld(HANDLE h, HANDLE folder, std::u16string_view name) {
  std::size_t bytes = offsetof(FILE_RENAME_INFO, FileName) + (name.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((bytes + 7) / 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), reinterpret_cast<char16_t*>(info->FileName));
  // NtSetInformationFile, not SetFileInformationByHandle: Wine's kernel32
  // takes the name for a path of the working folder.
  IO_STATUS_BLOCK done{};
  NTSTATUS status = ::NtSetInformationFile(h, &done, info, static_cast<ULONG>(bytes),
                                           static_cast<FILE_INFORMATION_CLASS>(10));
  return NT_SUCCESS(status) ? 0 : ::RtlNtStatusToDosError(status);
}

// Moves the entry at `from` itself (a link is moved, not followed) to
// `name` in the held folder `folder`, never replacing what stands there.
DWORD moveInto(const std::u16string& from, HANDLE folder, std::u16string_view name) {
  HANDLE h = ::CreateFileW(
      wide(from), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  Handle moved(h);
  return renameHeld(h, folder, name);
}

// Whether what `h` holds is to be deleted when its last handle closes: a
// file that another program marked so is not moved.
bool deletePending(HANDLE h) {
  FILE_STANDARD_INFO info;
  return ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
         info.DeletePending;
}

// --- the message and its copies as the filing rules look at them ----------

// What the move looks at: another program may write to a held message (it
// shares writing), and a message that could not be held may even have been
// replaced at its name meanwhile.
Error NativeCalls::unchanged(const File& message, const std::string& path) {
  const auto& held = static_cast<const Handle&>(*message);
  if (!held.unwritten()) {
    return Error::fileOp("stat", path,
                         {Failure::changed, 0, "it was written to while it was filed"});
  }
  if (held.mover() == nullptr && !held.followedLink() && !standsAt(message, path)) {
    return Error::fileOp("stat", path,
                         {Failure::changed, 0, "another file took its name while it was filed"});
  }
  return {};
}

// The entry at `path` itself, a link as the link, against what moves the
// message (or, where it could not be held, what reads it).
bool NativeCalls::standsAt(const File& message, const std::string& path) {
  const auto& held = static_cast<const Handle&>(*message);
  std::u16string name;
  Error refused;
  if (!resolve("stat", path, name, refused)) return false;
  HANDLE h = ::CreateFileW(
      wide(name), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  Handle there(h);
  return sameFile(h, held.mover() != nullptr ? held.mover() : held.get());
}

// A copy is made under its name (createNew), so its name is the one it has:
// naming it clears its mark for deletion.
Error NativeCalls::nameCopy(File& copy, CopyPlace&, const std::string& path) {
  if (DWORD code = static_cast<const CopyHandle&>(*copy).keep(); code != 0) {
    return failed("rename", path, code);
  }
  return {};
}

// Taken back by marking this very file for deletion again through its own
// handle, which the copy kept open, whatever stands at its name by then.
Error NativeCalls::takeBackCopy(File& copy, const CopyPlace&, const std::string& path) {
  if (!copy) return {};
  if (!markForDeletion(handleOf(copy), true)) return failed("unlink", path, ::GetLastError());
  copy.reset();
  return {};
}

// --- the console -------------------------------------------------------------

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

// Whether the standard output or error handle is a console, asked once for
// each handle: GetConsoleMode is a request to the console's driver (under
// Wine, a round trip to its server), and a run writes a console line for
// every address folder that it makes.
bool standardIsConsole(DWORD which) {
  struct Known {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool console = false;
  };
  static Known known[2];
  HANDLE h = ::GetStdHandle(which);
  Known& k = known[which == STD_ERROR_HANDLE ? 1 : 0];
  if (k.handle != h) k = {h, isConsole(h)};
  return k.console;
}

// On a console the text is shown whatever the console's code page; anywhere
// else the bytes go out as they are.
void writeTo(DWORD which, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD n = 0;
  if (standardIsConsole(which)) {
    std::u16string text = wideFromUtf8(bytes);
    ::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  } else {
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  }
}

// --- the system --------------------------------------------------------------

class WindowsFiles final : public Files {
 public:
  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    return presenceAt(folders_, path, why);
  }

  // Any reparse point that is a link, followed or refused.
  bool isLink(const std::string& path) override { return !holdsZeroByte(path) && linkAt(path); }

  std::optional<std::string> ownLinkTarget(const std::string& path) override {
    std::u16string link, target;
    Error refused;
    if (!resolve("open", path, link, refused)) return std::nullopt;
    if (NativeCalls::ownLinkTarget(link, target) != 0) return std::nullopt;
    return windows::runPathOf(windows::longPath(workingDirectory(), "").wide, target);
  }

  // Names compare as NTFS compares them, in the spelling the run gives
  // them: one UTF-16 unit after the other, each in its upper case.
  std::string nameKey(std::string_view name) override {
    std::u16string wideName = wideFromName(windows::spelledName(name));
    std::u16string upper(wideName.size(), u'\0');
    int n =
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide(wideName),
                        static_cast<int>(wideName.size()), reinterpret_cast<wchar_t*>(upper.data()),
                        static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (n <= 0) return std::string(name);
    upper.resize(static_cast<std::size_t>(n));
    return utf8FromWide(upper);
  }

  Error makeDir(const std::string& path) override {
    std::u16string longName;
    Error error;
    if (!resolve("mkdir", path, longName, error)) return error;
    if (DWORD code = folders_.pin(path); code != 0) return pinFailure("mkdir", path, code);
    HANDLE made = nullptr;
    if (DWORD code = makeFolder(folders_.folderOf(path), longName, made); code != 0) {
      return failed("mkdir", path, code);
    }
    folders_.adopt(path, made);
    return {};
  }

  std::unique_ptr<MessageFile> openRead(const std::string& path, Error& error) override {
    File file = openHeldMessage(path, error);
    if (!file) return nullptr;
    return std::make_unique<NativeMessage<NativeCalls>>(path, std::move(file));
  }

  // The copy is made under its own name, marked for deletion until it is
  // named (NativeCalls::nameCopy): a run killed meanwhile leaves nothing
  // there, and no other program opens a part of it (the open of a file to
  // be deleted fails). CREATE_NEW fails on any entry at the name, and with
  // FILE_FLAG_OPEN_REPARSE_POINT a link planted there, dangling or not, is
  // that entry rather than the way to its target.
  std::unique_ptr<CopyFile> createNew(const std::string& path, const MessageFile* message,
                                      Error& error) override {
    if (DWORD code = holdsZeroByte(path) ? 0 : folders_.pin(path); code != 0) {
      error = pinFailure("open", path, code);
      return nullptr;
    }
    std::u16string longName;
    if (!resolve("open", path, longName, error)) return nullptr;
    CopySecurity security;
    if (!security.prepare(copyAccessFor(nativeFileOf<NativeCalls>(message)))) {
      error = failed("open", path, ::GetLastError());
      return nullptr;
    }
    HANDLE h =
        ::CreateFileW(wide(longName), GENERIC_WRITE | DELETE, kShared, security.attributes(),
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = failed("open", path, ::GetLastError());
      return nullptr;
    }
    // The download mark goes on by the copy's name, before the mark for
    // deletion, after which Windows opens nothing of the copy.
    std::string notice = keepDownloadMark(nativeFileOf<NativeCalls>(message), path);
    bool marked = markForDeletion(h, true);
    error = Error();
    auto copy = std::make_unique<NativeCopy<NativeCalls>>(
        path, std::make_unique<CopyHandle>(h, marked), NativeCalls::CopyPlace{});
    copy->setNotice(notice);
    return copy;
  }

  // A rename without ReplaceIfExists, like MoveFileExW without
  // MOVEFILE_REPLACE_EXISTING, never replaces, for files and folders alike.
  // Into a folder of the run it goes relative to the held folder.
  Error renameNoReplace(const std::string& from, const std::string& to) override {
    std::string both = from + " " + to;
    if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", both);
    std::u16string longFrom, longTo;
    Error refused;
    if (!resolve("rename", from, longFrom, refused) || !resolve("rename", to, longTo, refused)) {
      return failed("rename", both, ERROR_INVALID_NAME);
    }
    if (DWORD code = folders_.pin(to); code != 0) return pinFailure("rename", both, code);
    HANDLE into = folders_.folderOf(to);
    DWORD code = 0;
    if (into == nullptr) {
      if (!::MoveFileExW(wide(longFrom), wide(longTo), 0)) code = ::GetLastError();
    } else {
      code = moveInto(longFrom, into, std::u16string_view(longTo).substr(longTo.rfind(u'\\') + 1));
    }
    return code == 0 ? Error() : failed("rename", both, code);
  }

  // A rename here never stops half way, so no move is left to finish; a
  // file under two names is two entries to the run.
  bool oneFile(const std::string&, const std::string&) override { return false; }
  Error finishMove(const std::string&, const std::string&, bool& finished) override {
    finished = false;
    return {};
  }

  // Through the handle that holds the message (openRead), relative to the
  // held backup folder; by name when it could not be held.
  Error moveMessage(const MessageFile& message, const std::string& to) override {
    const auto* held = static_cast<const Handle*>(nativeFileOf<NativeCalls>(&message));
    HANDLE mover = held != nullptr ? held->mover() : nullptr;
    if (mover == nullptr) return renameNoReplace(message.path(), to);
    std::string both = message.path() + " " + to;
    std::u16string longTo;
    Error refused;
    if (holdsZeroByte(to)) return refusedPath("rename", both);
    if (!resolve("rename", to, longTo, refused)) return failed("rename", both, ERROR_INVALID_NAME);
    if (DWORD code = folders_.pin(to); code != 0) return pinFailure("rename", both, code);
    HANDLE into = folders_.folderOf(to);
    std::u16string name =
        into != nullptr ? longTo.substr(longTo.rfind(u'\\') + 1) : u"\\??\\" + longTo.substr(4);
    DWORD code = deletePending(mover) ? ERROR_ACCESS_DENIED : renameHeld(mover, into, name);
    return code == 0 ? Error() : failed("rename", both, code);
  }

  Error listFolder(const std::string& path, NameList& names) override {
    names.clear();
    if (holdsZeroByte(path)) return refusedPath("opendir", path);
    windows::WindowsPath pattern = windows::listPattern(workingDirectory(), path);
    if (pattern.refused) return failed("opendir", path, ERROR_INVALID_NAME);
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW(wide(pattern.wide), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD code = ::GetLastError();
      // A folder with no entry at all (a drive's root) lists as empty.
      return code == ERROR_FILE_NOT_FOUND ? Error() : failed("opendir", path, code);
    }
    Error error;
    do {
      std::u16string_view name(reinterpret_cast<const char16_t*>(entry.cFileName));
      if (name != u"." && name != u"..") names.add(utf8FromWide(name));
    } while (::FindNextFileW(find, &entry));
    if (DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
      error = failed("readdir", path, code);
    }
    ::FindClose(find);
    if (error) names.clear();
    return error;
  }

  // FILE_APPEND_DATA alone makes every write land at the end, whoever else
  // appends at the same time.
  Error appendOnce(const std::string& path, std::string_view bytes) override {
    Error error;
    File file = openEntry(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
    if (error) return error;
    if (DWORD code = sys::writeAll(handleOf(file), bytes.data(), bytes.size()); code != 0) {
      return failed("write", path, code);
    }
    return {};
  }

  std::optional<std::string> foreignOwner(const std::string& path) override {
    if (holdsZeroByte(path)) return std::nullopt;
    std::optional<std::string> owner = folders_.foreignOwner(path);
    if (!owner) return std::nullopt;
    return accountName(*owner);
  }

  void releaseFolders() override { folders_.releaseAll(); }

  // Windows folders have no sticky bit: whoever may write the folder may
  // take any entry out of it.
  bool mayMove(const std::string&) override { return true; }

  // Named objects of the folder's volume and file identifier (run_lock.h),
  // which no file stands for.
  FolderLock lockFolder(bool shared, SystemFailure* why) override {
    DWORD code = 0;
    switch (lock_.take(wide(workingDirectory()), shared, code)) {
      case windows::RunLockOutcome::held:
        return FolderLock::held;
      case windows::RunLockOutcome::busy:
        return FolderLock::busy;
      case windows::RunLockOutcome::unavailable:
        break;
    }
    if (why != nullptr) *why = {kindOf(code), static_cast<long>(code), systemMessage(code)};
    return FolderLock::unavailable;
  }
  void unlockFolder() override { lock_.release(); }

 private:
  // Puts the message's download mark on its new copy at `path`, before a
  // byte of the copy is written, so that no program meets the copy's
  // content unmarked. Best effort: the copy is made all the same, and a
  // volume that keeps no streams is told once, by the line given.
  std::string keepDownloadMark(const OpenFile* message, const std::string& path) {
    if (!message) return {};
    const auto& handle = static_cast<const Handle&>(*message);
    std::optional<std::string>& mark = handle.downloadMark();
    if (!mark && !windows::readDownloadMark(handle.name(), mark.emplace())) mark->clear();
    std::u16string copy;
    Error refused;
    if (mark->empty() || !resolve("open", path, copy, refused)) return {};
    DWORD code = windows::writeDownloadMark(copy, *mark);
    if (code == 0 || !windows::keepsNoStreams(code) || toldNoStreams_) return {};
    toldNoStreams_ = true;
    return "postvane: the volume of " + path.substr(0, path.find('/')) +
           " keeps no alternate data streams: copies there do not keep their messages' download "
           "mark (Zone.Identifier)\n";
  }

  HeldFolders folders_;
  windows::RunLockObjects lock_;
  bool toldNoStreams_ = false;
};

class WindowsConsole final : public Console {
 public:
  void writeStderr(std::string_view bytes) override { writeTo(STD_ERROR_HANDLE, bytes); }
  void writeStdout(std::string_view bytes) override { writeTo(STD_OUTPUT_HANDLE, bytes); }
  bool stderrIsTerminal() override { return standardIsConsole(STD_ERROR_HANDLE); }
  bool stdoutIsTerminal() override { return standardIsConsole(STD_OUTPUT_HANDLE); }
};

}  // namespace

System realSystem() {
  static WindowsFiles files;
  static WindowsConsole console;
  return {files, console, nativeClock()};
}

// --- the process -------------------------------------------------------------

namespace {

// A missing standard handle gets the null device, so that writes to it are
// simply lost, as on a POSIX system with /dev/null in its place.
void fillStdHandle(DWORD which, DWORD access) {
  HANDLE h = ::GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) return;
  HANDLE null = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) ::SetStdHandle(which, null);
}

}  // namespace

void prepareProcess() {
  fillStdHandle(STD_INPUT_HANDLE, GENERIC_READ);
  fillStdHandle(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  fillStdHandle(STD_ERROR_HANDLE, GENERIC_WRITE);
  // No message boxes for a missing disk or a crash: a console tool reports
  // in its log and on standard error.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// Started by a double click, the console closes with the program: the last
// lines stay readable until Enter is pressed.
void finishProcess() {
  // Windows ends a process whose window is closing within seconds.
  if (windows::closeRequested()) return;
  DWORD processes[2];
  DWORD count = ::GetConsoleProcessList(processes, 2);
  if (!windows::pausesAtExit(count, standardIsConsole(STD_ERROR_HANDLE))) return;
  writeTo(STD_ERROR_HANDLE, "Press Enter to close this window.\n");
  HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  wchar_t line[256];
  DWORD n = 0;
  ::ReadConsoleW(input, line, 256, &n, nullptr);
  ::CloseHandle(input);
}

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(utf8FromWide(reinterpret_cast<const char16_t*>(words[i])));
  }
  ::LocalFree(words);
  return arguments;
}

// A folder dropped onto postvane.exe in Explorer comes as its full path.
Error enterFolder(const std::string& folder) {
  if (holdsZeroByte(folder)) return refusedPath("chdir", folder);
  if (::SetCurrentDirectoryW(wide(wideFromUtf8(folder)))) return {};
  return failed("chdir", folder, ::GetLastError());
}

std::optional<std::string> workingFolderPath() {
  std::u16string cwd = workingDirectory();
  if (cwd == u".") return std::nullopt;
  return utf8FromWide(cwd);
}

std::string_view folderSeparators() {
  return "\\/";
}

std::string_view usageReference() {
  return "README.md beside postvane.exe";
}

bool isPlatformHelpArgument(std::string_view arg) {
  return arg == "/?";
}

}  // namespace sys
