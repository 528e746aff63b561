// hold_open [--share-read-write] FILE: holds FILE open until its standard
// input ends, as mail programs and viewers hold their messages: sharing it
// with no one, or with --share-read-write sharing reading and writing but
// not its deletion or renaming.
// hold_open --run-lock|--dry-run-lock FOLDER: holds FOLDER's run lock as a
// run that files it, or as a dry run, would (platform/windows/run_lock.h).
// Says "held" on standard output once it holds what it was asked to. A
// helper of the Windows end-to-end tests.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/windows/run_lock.h"

namespace {

bool isOption(const char* arg, const char* option) {
  return std::strcmp(arg, option) == 0;
}

void waitForTheEndOfInput() {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
  char ignored[64];
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &n, nullptr) &&
         n > 0) {
  }
}

int holdRunLock(const char* folder, bool dryRun) {
  sys::windows::RunLockObjects lock;
  DWORD code = 0;
  wchar_t name[MAX_PATH];
  ::MultiByteToWideChar(CP_ACP, 0, folder, -1, name, MAX_PATH);
  if (lock.take(name, dryRun, code) != sys::windows::RunLockOutcome::held) {
    std::fprintf(stderr, "hold_open: cannot lock %s: error %lu\n", folder, code);
    return 1;
  }
  waitForTheEndOfInput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (isOption(argv[1], "--run-lock") || isOption(argv[1], "--dry-run-lock"))) {
    return holdRunLock(argv[2], isOption(argv[1], "--dry-run-lock"));
  }
  bool sharing = argc == 3 && isOption(argv[1], "--share-read-write");
  if (argc != 2 && !sharing) {
    std::fputs(
        "usage: hold_open [--share-read-write] FILE\n"
        "       hold_open --run-lock|--dry-run-lock FOLDER\n",
        stderr);
    return 2;
  }
  const char* file = argv[argc - 1];
  DWORD share = sharing ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE held = ::CreateFileA(file, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open %s: error %lu\n", file, ::GetLastError());
    return 1;
  }
  waitForTheEndOfInput();
  ::CloseHandle(held);
  return 0;
}
