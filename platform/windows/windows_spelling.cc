#include "platform/windows/windows_spelling.h"

#include <algorithm>
#include <array>

#include "platform/windows/wide_text.h"

namespace sys::windows {

namespace {

constexpr std::string_view kRefusedBytes = "<>:\"|?*";

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

// The device name at the start of `name`, without the spaces before its
// first dot; empty when it names no device.
std::string_view deviceStem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain) {
    if (sameLetters(stem, device)) return stem;
  }
  if (stem.size() < 4) return {};
  std::string_view prefix = stem.substr(0, 3);
  if (!sameLetters(prefix, "COM") && !sameLetters(prefix, "LPT")) return {};
  std::string_view number = stem.substr(3);
  // Digits 0 to 9, and the superscripts one to three, which Windows counts
  // as digits too.
  bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
  bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
  return digit || superscript ? stem : std::string_view();
}

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

bool namesDevice(std::string_view name) {
  return !deviceStem(name).empty();
}

std::string windowsSpelling(std::string_view name) {
  std::string spelled(name);
  for (char& c : spelled) {
    if (static_cast<unsigned char>(c) < 0x20 || kRefusedBytes.find(c) != std::string_view::npos) {
      c = '_';
    }
  }
  if (!spelled.empty() && (spelled.back() == '.' || spelled.back() == ' ')) spelled.back() = '_';
  std::size_t stem = deviceStem(spelled).size();
  if (stem == 0) return spelled;
  return spelled.substr(0, stem) + "_" + spelled.substr(stem);
}

std::string spelledName(std::string_view given) {
  // Judged as the name that Windows gets: in Windows-1252, "COM\xB9" is
  // the device COM with a superscript one.
  std::string converted = isAscii(given) ? std::string() : utf8FromWide(wideFromName(given));
  std::string_view name = isAscii(given) ? given : std::string_view(converted);
  std::string spelled = windowsSpelling(name);
  return spelled == name ? std::string(given) : spelled;
}

}  // namespace sys::windows
