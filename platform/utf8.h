// UTF-8 (RFC 3629), decoded and encoded once for every platform: the
// header reader's white space and the Windows names' UTF-16 both read it
// here. Only shortest forms decode; WTF-8 adds the lone surrogates that
// Windows names may hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sys::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

enum class Surrogates { refused, accepted };  // UTF-8, or WTF-8

// Decodes the character that starts at `at` (< s.size()); gives its length
// in bytes. An invalid or cut-off sequence gives one byte and `kInvalid`.
std::size_t decodeAt(std::string_view s, std::size_t at, char32_t& cp,
                     Surrogates surrogates = Surrogates::refused);

// Appends the shortest form of `cp` (at most U+10FFFF; a surrogate as its
// own three bytes, which is WTF-8).
void append(std::string& out, char32_t cp);

}  // namespace sys::utf8
