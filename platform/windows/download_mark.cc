/*
 * Reads and writes a file's mark as raw bytes, without parsing them, by opening the stream's name
 * appended to the file's path. Reading treats a failure like a missing mark, while writing gives
 * the Windows error code, which `keepsNoStreams` can then sort.
 */
#include "platform/windows/download_mark.h"

namespace sys::windows {

namespace {

constexpr std::u16string_view kMarkStream = u":Zone.Identifier";
// A mark is a few lines of text; anything larger is no mark to copy.
constexpr DWORD kLargestMark = 65536;

std::u16string streamOf(const std::u16string& file) {
  return file + std::u16string(kMarkStream);
}

}  // namespace

bool readDownloadMark(const std::u16string& file, std::string& mark) {
  std::u16string stream = streamOf(file);
  HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(stream.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // One byte more than the limit, so that 65536 bytes pass but a longer mark shows itself by
  // filling the buffer.
  mark.assign(kLargestMark + 1, '\0');
  DWORD got = 0;
  bool failed = false;
  while (got <= kLargestMark) {
    DWORD n = 0;
    failed = !::ReadFile(h, mark.data() + got, kLargestMark + 1 - got, &n, nullptr);
    // A successful read of no bytes is the end of the stream.
    if (failed || n == 0) break;
    got += n;
  }
  ::CloseHandle(h);
  mark.resize(got);
  return !failed && got <= kLargestMark;
}

DWORD writeDownloadMark(const std::u16string& file, std::string_view mark) {
  std::u16string stream = streamOf(file);
  // CREATE_NEW fails if the stream exists, so a mark already there is not overwritten.
  HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t*>(stream.c_str()), GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD code = 0, n = 0;
  if (!::WriteFile(h, mark.data(), static_cast<DWORD>(mark.size()), &n, nullptr)) {
    code = ::GetLastError();
  } else if (n != mark.size()) {
    // The call succeeded but wrote too little, so there is no error of its own to report.
    code = ERROR_DISK_FULL;
  }
  ::CloseHandle(h);
  return code;
}

bool keepsNoStreams(DWORD code) {
  return code == ERROR_INVALID_NAME || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_FUNCTION;
}

}  // namespace sys::windows
