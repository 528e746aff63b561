// Text operations shared by the header reader and the address clean-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postvane {

// Byte-exact search: the lowest position of `what` in `in` at or after
// `from`, or -1 when it occurs nowhere.
long findBytes(std::string_view in, std::string_view what, std::size_t from = 0);

// Removes Unicode White_Space characters from both ends. The bytes are
// decoded as UTF-8 (RFC 3629); a byte that is not part of a valid sequence
// is one character that is not white space, so trimming stops at it.
std::string_view trimSpace(std::string_view text);

// ASCII letters A-Z lowered; every other byte, 8-bit ones included, stays.
std::string lowerAscii(std::string_view text);

// Whether `text` equals `lower` (already in lower case) when its ASCII
// letters are lowered.
bool equalsIgnoringCase(std::string_view text, std::string_view lower);

}  // namespace postvane
