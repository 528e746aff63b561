// The few POSIX names that the shared test sources use, for the Windows
// build of the unit tests; put before every test source by the build.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

using uid_t = int;
using gid_t = int;

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// MinGW's stderr is a function-like expression, which turns a member named
// "stderr" into a syntax error; glibc's is a plain name. Here it becomes a
// plain name too.
namespace postvane_windows_tests {
inline FILE* standardError() {
  return stderr;
}
}  // namespace postvane_windows_tests
#undef stderr
inline FILE* stderr = postvane_windows_tests::standardError();
