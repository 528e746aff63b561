// Readable names for the cases of a parameterised test, so that a test's
// name says which case it is instead of dumping the bytes of its value.
// Header-only, for the unit tests of every platform.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace support {

// "relative, beside the link's drive" gives "RelativeBesideTheLinksDrive":
// every run of letters and digits is a word, capitalised; an apostrophe is
// dropped, anything else only parts words, as test names may hold nothing
// but letters, digits and "_".
inline std::string caseName(std::string_view words) {
  std::string name;
  bool wordStart = true;
  for (char c : words) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\'') continue;
    if (u >= 0x80 || !std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name;
}

// The name generator of a table whose cases say what they are in `what`.
struct NamedByWhat {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.what);
  }
};

}  // namespace support
