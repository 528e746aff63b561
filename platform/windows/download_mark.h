// The download mark ("Mark of the Web"): the `Zone.Identifier` stream that
// browsers and mail programs put on a downloaded file, by which Outlook and
// SmartScreen treat it with care. A copy of a downloaded message gets the
// same mark, so that it is no more trusted than its message. Only this one
// stream is copied; a message's other alternate data streams are not.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace sys::windows {

// The mark of the file at `file` (a long form) in `mark`; false when it has
// none, or when it cannot be read, as a file without one is handled.
bool readDownloadMark(const std::u16string& file, std::string& mark);

// Puts `mark` on the file at `file` (a long form), which has none yet: 0, or
// why not.
DWORD writeDownloadMark(const std::u16string& file, std::string_view mark);

// Whether a mark could not be written because the volume keeps no
// alternate data streams (FAT, exFAT, some network shares): such a volume
// refuses the stream's name or the request.
bool keepsNoStreams(DWORD code);

}  // namespace sys::windows
