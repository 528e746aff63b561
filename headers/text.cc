#include "headers/text.h"

namespace postvane {

long findBytes(std::string_view in, std::string_view what, std::size_t from) {
  std::size_t at = in.find(what, from);
  return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// Decodes the character that starts at `at`; gives its length in bytes.
// An invalid or cut-off sequence gives one byte and `kInvalid`.
std::size_t decodeAt(std::string_view s, std::size_t at, char32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  unsigned char lead = byte(0);
  cp = kInvalid;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  if (at + length > s.size() || !isContinuation(byte(1), low, high)) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte(k))) return 1;
  }
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
  cp = value;
  return length;
}

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  // Decoding runs forwards only, so the end is found as the end of the last
  // character that is not white space.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    char32_t cp;
    std::size_t length = decodeAt(text, at, cp);
    if (!isWhiteSpace(cp)) {
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

namespace {

char lowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerByte(c);
  return lower;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (lowerByte(text[k]) != lower[k]) return false;
  }
  return true;
}

}  // namespace postvane
