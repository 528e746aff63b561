// The few POSIX names that the shared test sources use, for the Windows
// build of the unit tests; put before every test source by the build.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

using uid_t = int;
using gid_t = int;

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}
