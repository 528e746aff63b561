#include "platform/windows/run_lock.h"

#include <cstdint>
#include <string>

#include "platform/windows/run_lock_names.h"

namespace sys::windows {

namespace {

const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The folder's volume serial number and its file identifier, read through
// an open that shares everything and asks for its attributes only, so that
// it stands in no other program's way.
bool folderIdentity(const wchar_t* folder, std::uint64_t& serial, std::string& id, DWORD& code) {
  HANDLE h = ::CreateFileW(folder, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    code = ::GetLastError();
    return false;
  }
  FILE_ID_INFO info;
  BY_HANDLE_FILE_INFORMATION older;
  bool known = true;
  if (::GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
    serial = info.VolumeSerialNumber;
    id.assign(reinterpret_cast<const char*>(info.FileId.Identifier), sizeof info.FileId.Identifier);
  } else if (::GetFileInformationByHandle(h, &older)) {
    // Before Windows 8 a file identifier has 8 bytes.
    serial = older.dwVolumeSerialNumber;
    std::uint64_t index = (std::uint64_t{older.nFileIndexHigh} << 32) | older.nFileIndexLow;
    id.assign(16, '\0');
    for (int k = 0; k < 8; ++k) id[k] = static_cast<char>(index >> (8 * k));
  } else {
    known = false;
  }
  code = known ? 0 : ::GetLastError();
  ::CloseHandle(h);
  return known;
}

// Whether an object of the name stands, made by this user or another.
bool stands(const std::u16string& name) {
  HANDLE h = ::OpenMutexW(SYNCHRONIZE, FALSE, wide(name));
  if (h != nullptr) {
    ::CloseHandle(h);
    return true;
  }
  return ::GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

RunLockOutcome RunLockObjects::take(const wchar_t* folder, bool dryRun, DWORD& code) {
  release();
  std::uint64_t serial = 0;
  std::string id;
  if (!folderIdentity(folder, serial, id, code)) return RunLockOutcome::unavailable;
  std::u16string mine = runLockName(serial, id, dryRun);
  HANDLE h = ::CreateMutexW(nullptr, FALSE, wide(mine));
  DWORD made = ::GetLastError();
  if (h == nullptr && made != ERROR_ACCESS_DENIED) {
    code = made;
    return RunLockOutcome::unavailable;
  }
  // Another run of this kind: dry runs share, runs that file do not.
  bool another = h == nullptr || made == ERROR_ALREADY_EXISTS;
  if ((another && !dryRun) || stands(runLockName(serial, id, !dryRun))) {
    if (h != nullptr) ::CloseHandle(h);
    return RunLockOutcome::busy;
  }
  own_ = h;
  code = 0;
  return RunLockOutcome::held;
}

void RunLockObjects::release() {
  if (own_ != nullptr) ::CloseHandle(own_);
  own_ = nullptr;
}

}  // namespace sys::windows
