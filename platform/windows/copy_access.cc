#include "platform/windows/copy_access.h"

#include <vector>

namespace sys::windows {

namespace {

constexpr std::size_t kListHeader = 8;              // ACL: revision, padding, size, count, padding
constexpr std::size_t kEntryHeader = 4;             // ACE_HEADER: type, flags, size
constexpr std::uint8_t kListRevision = 2;           // ACL_REVISION
constexpr std::uint8_t kAllowEntry = 0;             // ACCESS_ALLOWED_ACE_TYPE
constexpr std::uint32_t kFileAllAccess = 0x1F01FF;  // FILE_ALL_ACCESS

std::uint16_t number16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void put16(std::string& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

// The entries of an ACL, each as all its bytes; nothing when the list is
// malformed (a size or count that does not fit its bytes).
std::optional<std::vector<std::string>> entriesOf(std::string_view list) {
  if (list.size() < kListHeader) return std::nullopt;
  std::size_t size = number16(list, 2);
  std::size_t count = number16(list, 4);
  if (size < kListHeader || size > list.size()) return std::nullopt;
  std::vector<std::string> entries;
  std::size_t at = kListHeader;
  for (std::size_t i = 0; i < count; ++i) {
    if (at + kEntryHeader > size) return std::nullopt;
    std::size_t entrySize = number16(list, at + 2);
    if (entrySize < kEntryHeader || at + entrySize > size) return std::nullopt;
    entries.emplace_back(list.substr(at, entrySize));
    at += entrySize;
  }
  return entries;
}

std::string listOf(std::uint8_t revision, const std::vector<std::string>& entries) {
  std::string list(kListHeader, '\0');
  list[0] = static_cast<char>(revision);
  for (const std::string& entry : entries) list += entry;
  put16(list, 2, list.size());
  put16(list, 4, entries.size());
  return list;
}

bool inherited(const std::string& entry) {
  return (static_cast<std::uint8_t>(entry[1]) & kInheritedEntry) != 0;
}

// Only the running user may use the copy; with no user known, nobody
// but the copy's owner may even read its list.
CopyAccess usersAlone(std::string_view userSid) {
  std::vector<std::string> entries;
  if (!userSid.empty()) {
    std::string entry(kEntryHeader + 4, '\0');
    entry[0] = static_cast<char>(kAllowEntry);
    put16(entry, 2, entry.size() + userSid.size());
    for (int i = 0; i < 4; ++i)
      entry[kEntryHeader + i] = static_cast<char>(kFileAllAccess >> (8 * i));
    entry += userSid;
    entries.push_back(std::move(entry));
  }
  return {listOf(kListRevision, entries), true};
}

}  // namespace

CopyAccess copyAccess(const MessageAccess& message, std::string_view userSid) {
  if (!message.known) return usersAlone(userSid);
  // No list at all lets everyone in: what the folder gives is no wider.
  if (!(message.control & kDaclPresent) || message.list.empty()) return {};
  std::optional<std::vector<std::string>> entries = entriesOf(message.list);
  if (!entries) return usersAlone(userSid);
  auto revision = static_cast<std::uint8_t>(message.list[0]);
  if (message.control & kDaclProtected) {
    // A protected list is all the message has: every entry stays, a deny
    // entry marked inherited as much as any, and becomes the copy's own.
    for (std::string& entry : *entries) entry[1] = static_cast<char>(entry[1] & ~kInheritedEntry);
    return {listOf(revision, *entries), true};
  }
  std::vector<std::string> own;
  for (std::string& entry : *entries) {
    if (!inherited(entry)) own.push_back(std::move(entry));
  }
  if (own.empty()) return {};
  return {listOf(revision, own), false};
}

}  // namespace sys::windows
