// The seam on Windows: the wide-character file API throughout, names
// converted from and to UTF-8 (WTF-8) at this layer's edge, and every path
// handed to the system in its long `\\?\` form.
//
// Laid out in the same sections as posix/system.cc; the loops that the two
// share are in native_loops.h.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <shellapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/clock.h"
#include "platform/native_loops.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows/copy_access.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_paths.h"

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
// as an invalid name.
bool resolve(std::string_view op, const std::string& path, std::u16string& wideOut, Error& error) {
  if (holdsZeroByte(path)) {
    error = refusedPath(op, path);
    return false;
  }
  windows::WindowsPath resolved = windows::longPath(workingDirectory(), path);
  if (resolved.refused) {
    error = failed(op, path, ERROR_INVALID_NAME);
    return false;
  }
  wideOut = std::move(resolved.wide);
  return true;
}

class Handle : public OpenFile {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() override { ::CloseHandle(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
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
  static long readAt(const File& in, std::uint64_t offset, char* into, std::size_t size,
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
};

File openWith(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
              SECURITY_ATTRIBUTES* security, Error& error) {
  std::u16string longName;
  if (!resolve("open", path, longName, error)) return nullptr;
  HANDLE h = ::CreateFileW(wide(longName), access, kShared, security, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = failed("open", path, ::GetLastError());
    return nullptr;
  }
  error = Error();
  return std::make_unique<Handle>(h);
}

// --- the run's own folders: no symbolic link on the way ----------------------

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

// The working folder may be shared with others: no folder on a path of the
// run is passed through a link (a symbolic link or a junction) that could
// lead the copies or the moves elsewhere.
bool linkAmongFolders(const std::string& path) {
  for (const std::string& folder : windows::foldersOnPath(path)) {
    if (linkAt(folder)) return true;
  }
  return false;
}

// Windows says "path not found" also where a folder of the path is a file;
// that is no absence (POSIX says "not a folder"), so it must not make a
// message look new.
bool fileAmongFolders(const std::string& path) {
  for (const std::string& folder : windows::foldersOnPath(path)) {
    DWORD code = 0;
    DWORD attributes = attributesOf(folder, code);
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return true;
    }
  }
  return false;
}

Error linkRefused(std::string_view op, std::string_view path) {
  return failed(op, path, ERROR_CANT_RESOLVE_FILENAME);
}

// `unknown`, with what the system said for `code` in `why` when given.
Presence unknownFor(DWORD code, SystemFailure* why) {
  if (why != nullptr) *why = {kindOf(code), static_cast<long>(code), systemMessage(code)};
  return Presence::unknown;
}

Presence presenceAt(const std::string& path, SystemFailure* why) {
  if (holdsZeroByte(path)) {
    if (why != nullptr) *why = refusedPath("stat", path).failure();
    return Presence::unknown;
  }
  if (linkAmongFolders(path)) return unknownFor(ERROR_CANT_RESOLVE_FILENAME, why);
  DWORD code = 0;
  if (attributesOf(path, code) != INVALID_FILE_ATTRIBUTES) return Presence::exists;
  // A file where a folder of the path should be: "not a folder", as POSIX
  // says, rather than Windows' "path not found".
  if (code == ERROR_PATH_NOT_FOUND && fileAmongFolders(path)) {
    return unknownFor(ERROR_DIRECTORY, why);
  }
  if (kindOf(code) == Failure::notFound) return Presence::notFound;
  return unknownFor(code, why);
}

// --- entries of the working folder: only the user's own links ---------------

// The bytes of a security identifier; empty when there is none.
std::string sidBytes(PSID sid) {
  if (sid == nullptr || !::IsValidSid(sid)) return {};
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

// The user the process runs as, learnt once; empty when the token does not
// say, so that no link's owner matches it.
std::string userSidOf() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle closed(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string user(size, '\0');
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  return sidBytes(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
}

const std::string& runningUser() {
  static const std::string user = userSidOf();
  return user;
}

// The owner of what `h` holds; empty when it cannot be learnt.
std::string ownerOf(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::string bytes = sidBytes(owner);
  ::LocalFree(descriptor);
  return bytes;
}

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
HANDLE openThroughFilter(const std::u16string& name, HANDLE itself, DWORD access, DWORD flags,
                         DWORD& code) {
  HANDLE h = ::CreateFileW(wide(name), access, kShared, nullptr, OPEN_EXISTING, flags, nullptr);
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
// that is followed sets `isLink` (its handle is then closed); any other
// link is refused; a reparse point that is no link is opened through its
// filter.
HANDLE openItself(const std::u16string& name, DWORD access, DWORD disposition, DWORD flags,
                  bool& isLink, DWORD& code) {
  HANDLE h = ::CreateFileW(wide(name), access, kShared, nullptr, disposition,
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
  ::CloseHandle(h);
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
  auto openWithoutFollowing = [&](const std::u16string& at, bool& isLink, DWORD& code) {
    h = sys::openItself(at, access, disposition, flags, isLink, code);
    return h != INVALID_HANDLE_VALUE;
  };
  if (DWORD code = openFollowingOwnLinks<NativeCalls>(name, openWithoutFollowing); code != 0) {
    error = failed("open", path, code);
    return nullptr;
  }
  error = Error();
  return std::make_unique<Handle>(h);
}

// --- reading and writing -----------------------------------------------------

// Reads into `into` from `offset`, so that a message opened once is read
// from its start for each copy; gives the number read, or -1 with the
// failure's code.
long readSomeAt(HANDLE h, char* into, DWORD size, std::uint64_t offset, DWORD& code) {
  DWORD n = 0;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!::ReadFile(h, into, size, &n, &at)) {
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

long NativeCalls::readAt(const File& in, std::uint64_t offset, char* into, std::size_t size,
                         DWORD& code) {
  DWORD room = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  return readSomeAt(handleOf(in), into, room, offset, code);
}

DWORD NativeCalls::writeAll(const File& out, const char* data, std::size_t size) {
  return sys::writeAll(handleOf(out), data, size);
}

// --- copies ------------------------------------------------------------------

// The message's access list, as copyAccess needs it; unknown when the
// message is not open or its descriptor cannot be read.
windows::MessageAccess accessOf(const File& message) {
  windows::MessageAccess access;
  if (!message) return access;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handleOf(message), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return access;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    access.known = true;
    access.control = control;
    if (list != nullptr) access.list.assign(reinterpret_cast<const char*>(list), list->AclSize);
  }
  ::LocalFree(descriptor);
  return access;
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

// Nothing beyond renameNoReplace's MoveFileExW, which never replaces
// without MOVEFILE_REPLACE_EXISTING.

// --- the console -------------------------------------------------------------

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

// On a console the text is shown whatever the console's code page; anywhere
// else the bytes go out as they are.
void writeTo(DWORD which, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
  DWORD n = 0;
  if (isConsole(h)) {
    std::u16string text = wideFromUtf8(bytes);
    ::WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  } else {
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  }
}

// --- the system --------------------------------------------------------------

class WindowsSystem : public System {
 public:
  Presence query(const std::string& path, SystemFailure* why = nullptr) override {
    return presenceAt(path, why);
  }

  // Any reparse point that is a link, followed or refused.
  bool isLink(const std::string& path) override { return !holdsZeroByte(path) && linkAt(path); }

  Error makeDir(const std::string& path) override {
    std::u16string longName;
    Error error;
    if (!resolve("mkdir", path, longName, error)) return error;
    if (linkAmongFolders(path)) return linkRefused("mkdir", path);
    if (!::CreateDirectoryW(wide(longName), nullptr))
      return failed("mkdir", path, ::GetLastError());
    return {};
  }

  File openRead(const std::string& path, Error& error) override {
    return openEntry(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  }

  Error readAt(const File& file, const std::string& path, std::uint64_t offset, char* into,
               std::size_t size, std::size_t& got) override {
    got = 0;
    DWORD code = 0;
    long n = NativeCalls::readAt(file, offset, into, size, code);
    if (n < 0) return failed("read", path, code);
    got = static_cast<std::size_t>(n);
    return {};
  }

  // CREATE_NEW fails on any entry at the name, a link included, so nothing
  // existing is ever opened or followed.
  // CREATE_NEW fails on any entry at the name, and with
  // FILE_FLAG_OPEN_REPARSE_POINT a link planted there, dangling or not, is
  // that entry rather than the way to its target.
  File createNew(const std::string& path, const File& message, Error& error) override {
    if (!holdsZeroByte(path) && linkAmongFolders(path)) {
      error = linkRefused("open", path);
      return nullptr;
    }
    CopySecurity security;
    if (!security.prepare(windows::copyAccess(accessOf(message), runningUser()))) {
      error = failed("open", path, ::GetLastError());
      return nullptr;
    }
    return openWith(path, GENERIC_WRITE, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, security.attributes(),
                    error);
  }

  Error copyStream(const File& in, const std::string& inPath, const File& out,
                   const std::string& outPath) override {
    return copyBlocks<NativeCalls>(in, inPath, out, outPath);
  }

  // Without MOVEFILE_REPLACE_EXISTING the move never replaces, for files
  // and folders alike.
  Error renameNoReplace(const std::string& from, const std::string& to) override {
    std::string both = from + " " + to;
    if (holdsZeroByte(from) || holdsZeroByte(to)) return refusedPath("rename", both);
    std::u16string longFrom, longTo;
    Error refused;
    if (!resolve("rename", from, longFrom, refused) || !resolve("rename", to, longTo, refused)) {
      return failed("rename", both, ERROR_INVALID_NAME);
    }
    if (linkAmongFolders(to)) return linkRefused("rename", both);
    if (!::MoveFileExW(wide(longFrom), wide(longTo), 0)) {
      return failed("rename", both, ::GetLastError());
    }
    return {};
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

  void writeStderr(std::string_view bytes) override { writeTo(STD_ERROR_HANDLE, bytes); }
  void writeStdout(std::string_view bytes) override { writeTo(STD_OUTPUT_HANDLE, bytes); }
  bool stderrIsTerminal() override { return isConsole(::GetStdHandle(STD_ERROR_HANDLE)); }
  bool stdoutIsTerminal() override { return isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }
  std::tm localNow() override { return nativeLocalNow(); }
  const std::vector<ZoneEntry>& localZoneEntries() override { return nativeZoneEntries(); }
  LocalTime localTimeAt(std::int64_t unixSeconds) override {
    return nativeLocalTimeAt(unixSeconds);
  }
  std::int64_t monotonicMilliseconds() override { return sys::monotonicMilliseconds(); }
  bool stopRequested() override { return stopSignalled(); }
};

}  // namespace

System& realSystem() {
  static WindowsSystem system;
  return system;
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
  DWORD processes[2];
  DWORD count = ::GetConsoleProcessList(processes, 2);
  if (!windows::pausesAtExit(count, isConsole(::GetStdHandle(STD_ERROR_HANDLE)))) return;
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

std::string_view usageReference() {
  return "README.md beside postvane.exe";
}

bool isPlatformHelpArgument(std::string_view arg) {
  return arg == "/?";
}

}  // namespace sys
