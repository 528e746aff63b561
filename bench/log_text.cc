// What one log text costs on this system: the log opened for appending
// (made when missing, a link at its name not followed), a look at what was
// opened, one write and the close, as the run does for every text. Built
// for Linux and for Windows by bench/wine; under Wine the open, the first
// use of the handle and the close are each a round trip to Wine's server.
//
// log_text [COUNT]: appends COUNT texts (default 5000) to Postvane.log in
// the working folder and prints the microseconds a text took.
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr char kText[] =
    "File Copied: msg-000001.eml To: AllMails 2026-12-21/anna.berg@example.com/"
    "2010-01-04-090007-R.eml\r\n";

#ifdef _WIN32
double seconds() {
  LARGE_INTEGER now, frequency;
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool appendText() {
  HANDLE h =
      ::CreateFileW(L"Postvane.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info;
  DWORD written = 0;
  bool ok = ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
            ::WriteFile(h, kText, sizeof kText - 1, &written, nullptr);
  return ::CloseHandle(h) && ok;
}
#else
double seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool appendText() {
  int fd = ::open("Postvane.log",
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && ::write(fd, kText, sizeof kText - 1) > 0;
  return ::close(fd) == 0 && ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 5000;
  if (count <= 0) return 2;
  double start = seconds();
  for (long i = 0; i < count; ++i) {
    if (!appendText()) {
      std::fprintf(stderr, "log_text: cannot append to Postvane.log\n");
      return 1;
    }
  }
  std::printf("%.1f\n", 1e6 * (seconds() - start) / static_cast<double>(count));
  return 0;
}
