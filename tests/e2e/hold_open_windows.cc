// hold_open FILE: holds FILE open without sharing it, as mail programs hold
// their messages, until its standard input ends. Says "held" on standard
// output once the file is held. A helper of the Windows end-to-end tests.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_open FILE\n", stderr);
    return 2;
  }
  HANDLE held = ::CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open %s: error %lu\n", argv[1], ::GetLastError());
    return 1;
  }
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
  char ignored[64];
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &n, nullptr) &&
         n > 0) {
  }
  ::CloseHandle(held);
  return 0;
}
