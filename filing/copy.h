// Address folder copies: one byte-exact copy of a message under the sorting
// root, in the folder named after one of its addresses.
#pragma once

#include <string>
#include <string_view>

#include "run/message.h"
#include "run/run.h"

namespace postvane {

// The folder name of an address: the characters that would make paths or
// names ambiguous are removed, white space is trimmed, and ".." is emptied so
// that no copy is ever written outside the sorting root.
std::string cleanAddress(std::string_view address);

// The "Email: " line for standard error. On a terminal each control byte is
// written as \xHH so that a crafted address cannot drive the terminal.
std::string emailLine(std::string_view address, bool toTerminal);

// Copies the open message (read from its start) to
// run.mPlc/<address>/<FileDate>[-n].eml, where `FileDate` is its date stamp
// and side and the address is `FolName` cleaned up, making the sorting root
// and the address folder when they are missing. The copy is written whole
// before it gets its name, and a named copy is kept with the message, so
// that it can be taken back; a failure is noted on the message. A message
// that could not be opened has its open's failure told here too, and makes
// no folder.
void mProc(Run& run, Message& message, const std::string& FileDate, const std::string& FolName);

}  // namespace postvane
