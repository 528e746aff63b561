/*
 * Searches, trims and lowers text without consulting a locale: trimSpace steps through decoded
 * UTF-8 characters, while lowerAscii and equalsIgnoringCase work byte by byte through lowerByte.
 */
#include "headers/text.h"

#include "platform/utf8.h"

namespace postvane {

long findBytes(std::string_view in, std::string_view what, std::size_t from) {
  std::size_t at = in.find(what, from);
  return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

namespace {

using sys::utf8::decodeAt;
using sys::utf8::kInvalid;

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
      // The range stops before U+200B, so a zero width space is not trimmed.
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
      // text.size() means none found yet. For " a b " begin stays 1 while end moves from 2 to 4.
      if (begin == text.size()) begin = at;
      end = at + length;
    }
    at += length;
  }
  // Text that is empty or all white space leaves end at 0, which gives an empty view.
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
    // Only `text` is lowered, so a capital in `lower` never matches.
    if (lowerByte(text[k]) != lower[k]) return false;
  }
  return true;
}

}  // namespace postvane
