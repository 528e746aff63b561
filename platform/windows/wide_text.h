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

// One name (a path component) as the Windows file API gets it. Old mail
// carries addresses in Latin-1, and U+FFFD would give every such name one
// folder ("J\xFCrgen" and "J\xF6rgen" both "J\uFFFDrgen"). So a name that
// is valid WTF-8 is converted as such, and any other is read byte by byte
// as Windows-1252, its five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// as the C1 controls of the same number, as MultiByteToWideChar(1252)
// reads them: "J\xFCrgen" is "J\u00FCrgen", the very name that UTF-8's
// "J\xC3\xBCrgen" gives.
std::u16string wideFromName(std::string_view name);

// A path, each name between separators ('/' or '\', kept as they are)
// converted by wideFromName by itself.
std::u16string wideFromPath(std::string_view path);

}  // namespace sys
