// The Windows spelling of a folder name that Windows refuses or alters: one
// fixed table, the same on every Windows version, so that an address that
// names such a folder still gets its copies, and gets them in the same
// folder on Windows 10 and 11. Pure functions, tested on any machine.
//
// The table, applied in this order to the name as Windows gets it:
//   1. each control character (below U+0020) and each of < > : " | ? * is
//      replaced by "_";
//   2. a trailing dot or space is replaced by "_";
//   3. a device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT
//      with a superscript 1, 2 or 3, CONIN$, CONOUT$, in any case) as the
//      part before the first dot, spaces before the dot left out, gets "_"
//      after it: "con.tact" is "con_.tact", "NUL" is "NUL_".
// Every other name is kept as it is. Two names that meet in one spelling
// name one folder, as names that differ in case do.
#pragma once

#include <string>
#include <string_view>

namespace sys::windows {

// Whether `name` (UTF-8) names a device: its part before the first dot,
// spaces at its end left out, is a device name.
bool namesDevice(std::string_view name);

// `name` (UTF-8, as Windows gets it) spelled by the table above.
std::string windowsSpelling(std::string_view name);

// One name of a path as the run spells it (WTF-8, or any other bytes, read
// as Windows-1252 as every name is): the name itself when the table marks
// nothing, otherwise its spelling in UTF-8.
std::string spelledName(std::string_view given);

}  // namespace sys::windows
