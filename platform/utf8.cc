/*
 * Converts between bytes and code points without keeping any state between calls. Decoding takes a
 * length and a range for the second byte from the lead byte, checks the continuation bytes, and
 * only then assembles the value, so a malformed sequence leaves `cp` at `kInvalid`.
 */
#include "platform/utf8.h"

namespace sys::utf8 {

namespace {

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

std::size_t decodeAt(std::string_view s, std::size_t at, char32_t& cp, Surrogates surrogates) {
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
    if (lead == 0xE0) low = 0xA0;  // overlong
    // ED A0 to ED BF would start U+D800 to U+DFFF, the surrogates.
    if (lead == 0xED && surrogates == Surrogates::refused) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  // The length is tested first, so that byte(1) is not read past the end.
  if (at + length > s.size() || !isContinuation(byte(1), low, high)) return 1;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte(k))) return 1;
  }
  // The mask keeps the lead's payload bits: E2 82 AC has length 3, so 0xFF >> 4 leaves 2, then
  // 0x82, then 0x20AC.
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
  cp = value;
  return length;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace sys::utf8
