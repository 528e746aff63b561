// Names cross the seam as UTF-8 bytes; the Windows file API takes UTF-16.
// Windows names need not be valid UTF-16 (an unpaired surrogate is allowed),
// so the UTF-8 side is WTF-8: a lone surrogate is written as its own
// three-byte sequence, and such a name round-trips exactly.
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Bytes that are not UTF-8 (nor WTF-8) become U+FFFD, as Windows' own
// conversion makes them.
std::u16string wideFromUtf8(std::string_view bytes);
std::string utf8FromWide(std::u16string_view wide);

}  // namespace sys
