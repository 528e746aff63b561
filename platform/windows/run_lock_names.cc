/*
 * Builds the name from fixed-width lowercase hex, so equal inputs give equal names and the
 * serial's digits cannot run into the identifier's.
 */
#include "platform/windows/run_lock_names.h"

namespace sys::windows {

namespace {

void appendHex(std::u16string& to, unsigned value, int digits) {
  constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) to += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::u16string runLockName(std::uint64_t volumeSerial, std::string_view fileId, bool dryRun) {
  std::u16string name = u"Global\\postvane-";
  // Highest byte first with zeros kept: 0x5a000000 becomes 000000005a000000.
  for (int shift = 56; shift >= 0; shift -= 8) {
    appendHex(name, static_cast<unsigned>(volumeSerial >> shift) & 0xFF, 2);
  }
  name += u'-';
  for (char byte : fileId) appendHex(name, static_cast<unsigned char>(byte), 2);
  name += dryRun ? u"-dry-run" : u"-run";
  return name;
}

}  // namespace sys::windows
