// Expected log texts shared by the unit tests of the steps.
#pragma once

#include <string>
#include <string_view>

namespace postvane::testing {

// An error as check() puts it into the log, on lines of its own.
inline std::string errorBlock(std::string_view text) {
  return "\r\n---\r\n" + std::string(text) + "\r\n---\r\n";
}

}  // namespace postvane::testing
