#include "platform/windows/wide_text.h"

#include "platform/utf8.h"

#include <cstdint>

namespace sys {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code point of the WTF-8 sequence at `at`, or -1 when it is not one.
long decodeOne(std::string_view bytes, std::size_t at, std::size_t& length) {
  char32_t cp = 0;
  length = utf8::decodeAt(bytes, at, cp, utf8::Surrogates::accepted);
  return cp == utf8::kInvalid ? -1 : static_cast<long>(cp);
}

bool isHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whether the sequence at `at` is a lone low surrogate.
bool followsLowSurrogate(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return false;
  std::size_t length = 0;
  long next = decodeOne(bytes, at, length);
  return next >= 0 && isLowSurrogate(static_cast<std::uint32_t>(next));
}

// The UTF-16 of `bytes` read as WTF-8; `clean` says whether every byte was
// (no U+FFFD stands for one).
std::u16string fromWtf8(std::string_view bytes, bool& clean) {
  std::u16string wide;
  wide.reserve(bytes.size());
  clean = true;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = 1;
    long code = decodeOne(bytes, at, length);
    if (code < 0) {
      // One replacement for the lead byte; its continuation bytes follow
      // as their own replacements, as Windows counts them.
      wide += kReplacement;
      clean = false;
      at += 1;
      continue;
    }
    at += length;
    if (isHighSurrogate(static_cast<std::uint32_t>(code)) && followsLowSurrogate(bytes, at)) {
      // Two surrogate halves written apart are no WTF-8: read as the pair
      // they form, they would name the same file as the character itself.
      wide += kReplacement;
      clean = false;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (code >> 10));
      wide += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      wide += static_cast<char16_t>(code);
    }
  }
  return wide;
}

// Windows-1252 from 0x80 to 0x9F; the rest of its upper half is Latin-1.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string fromWindows1252(std::string_view bytes) {
  std::u16string wide;
  wide.reserve(bytes.size());
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    wide += byte >= 0x80 && byte < 0xA0 ? kWindows1252[byte - 0x80] : static_cast<char16_t>(byte);
  }
  return wide;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

std::u16string wideFromUtf8(std::string_view bytes) {
  bool clean = true;
  return fromWtf8(bytes, clean);
}

std::u16string wideFromName(std::string_view name) {
  bool clean = true;
  std::u16string wide = fromWtf8(name, clean);
  return clean ? wide : fromWindows1252(name);
}

std::u16string wideFromPath(std::string_view path) {
  std::u16string wide;
  wide.reserve(path.size());
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    wide += wideFromName(path.substr(at, end - at));
    if (end == path.size()) return wide;
    wide += static_cast<char16_t>(path[end]);
    at = end + 1;
  }
}

std::string utf8FromWide(std::u16string_view wide) {
  std::string bytes;
  bytes.reserve(wide.size() * 3);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t unit = wide[i];
    if (isHighSurrogate(unit) && i + 1 < wide.size() && isLowSurrogate(wide[i + 1])) {
      std::uint32_t low = wide[++i];
      utf8::append(bytes, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else {
      utf8::append(bytes, unit);  // a lone surrogate as its own WTF-8 sequence
    }
  }
  return bytes;
}

}  // namespace sys
