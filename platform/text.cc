// Text helpers shared by every platform.
#include "platform/text.h"

#include <cstdio>

namespace sys {

std::string terminalSafe(std::string_view bytes, bool keepLineEnds) {
  std::string shown;
  shown.reserve(bytes.size());
  for (char c : bytes) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, count as below 0x20 and
    // be escaped.
    auto byte = static_cast<unsigned char>(c);
    bool lineEnd = c == '\r' || c == '\n';
    if ((byte < 0x20 && !(keepLineEnds && lineEnd)) || byte == 0x7F) {
      // Four characters and the closing zero: byte 0x1B becomes \x1B.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string dateText(const std::tm& t) {
  char text[32];
  // A tm counts years from 1900 and months from 0, so 124, 0, 5 gives 2024-01-05.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::string dateTimeText(const std::tm& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", dateText(t).c_str(), t.tm_hour, t.tm_min,
                t.tm_sec);
  return text;
}

}  // namespace sys
