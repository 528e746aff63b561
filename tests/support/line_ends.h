// Mail as another system stores it. Header-only and free of the harness,
// so the unit tests and the fuzz target use it as well as the end-to-end
// tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The text with every bare line feed made CR LF, as a mail program on
// another system would have stored the same message.
inline std::string crlfTwin(std::string_view text) {
  std::string twin;
  twin.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) twin += '\r';
    twin += text[i];
  }
  return twin;
}

}  // namespace support
