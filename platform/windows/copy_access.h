// Which access list a copy gets on Windows, decided from its message's.
//
// A copy made without a security descriptor takes the access rules its
// folder hands down, whatever the message's own are: a message its user
// made private would get copies that everyone who may read the folder can
// read. So a message with entries of its own, or whose list does not take
// its folder's (a protected list), gives its copy those same entries and
// that same protection; any other message's copy keeps what its folder
// gives, as a copy made by Explorer does. Pure functions over the bytes of
// the message's list, so that every case is tested on any machine; the
// layer reads the list with GetSecurityInfo and hands the result to
// CreateFileW through SECURITY_ATTRIBUTES.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sys::windows {

// Control bits of a security descriptor, as Windows numbers them.
constexpr std::uint16_t kDaclPresent = 0x0004;    // SE_DACL_PRESENT
constexpr std::uint16_t kDaclProtected = 0x1000;  // SE_DACL_PROTECTED

// Flags of an access entry, as Windows numbers them.
constexpr std::uint8_t kInheritedEntry = 0x10;  // INHERITED_ACE

// What the layer learnt of a message's access list.
struct MessageAccess {
  bool known = false;         // false: the message is not open, or its list could not be read
  std::uint16_t control = 0;  // the descriptor's control bits
  std::string list;           // the list's bytes (an ACL); empty for a null list
};

// The copy's list: none (keep what the folder gives) or the bytes of the
// ACL to create it with, and whether that list is protected.
struct CopyAccess {
  std::optional<std::string> list;
  bool isProtected = false;
};

// `userSid`: the bytes of the running user's security identifier, for a
// message whose list is unknown: its copy is then the user's alone, as on
// Linux a copy of a message that could not be looked at is the owner's
// alone.
CopyAccess copyAccess(const MessageAccess& message, std::string_view userSid);

}  // namespace sys::windows
