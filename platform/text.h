// Plain text helpers that the console and the log share on every platform.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace sys {

// `bytes` as they may be shown on a terminal: every control byte (below
// 0x20, and DEL) as \xHH, so that crafted text cannot drive the terminal;
// CR and LF stay as they are when `keepLineEnds`.
std::string terminalSafe(std::string_view bytes, bool keepLineEnds);

std::string dateText(const std::tm& t);      // YYYY-MM-DD
std::string dateTimeText(const std::tm& t);  // YYYY-MM-DD hh:mm:ss

}  // namespace sys
