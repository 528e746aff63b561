/*
 * Checks copyAccess against access lists put together byte by byte, so the cases need no real
 * file. Small builders pack numbers, entries and whole lists, and a table pairs each message's
 * list with the list its copy must get. One loop feeds the rows through copyAccess and compares
 * the results.
 */
#include "platform/windows/copy_access.h"

#include <gtest/gtest.h>

#include <vector>

namespace sys::windows {
namespace {

constexpr std::uint8_t kAllow = 0;         // ACCESS_ALLOWED_ACE_TYPE
constexpr std::uint8_t kDeny = 1;          // ACCESS_DENIED_ACE_TYPE
constexpr std::uint8_t kObjectAllow = 5;   // ACCESS_ALLOWED_OBJECT_ACE_TYPE
constexpr std::uint8_t kInherit = 0x03;    // OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
constexpr std::uint32_t kRead = 0x120089;  // FILE_GENERIC_READ
constexpr std::uint32_t kAll = 0x1F01FF;   // FILE_ALL_ACCESS

// The length is passed because the bytes hold zeros, at which a plain C string would end.
const std::string kUser(
    "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\x01\x00\x00\x00"
    "\x02\x00\x00\x00\x03\x00\x00\x00\xE9\x03\x00\x00",
    28);
const std::string kEveryone("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
const std::string kUsers("\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x21\x02\x00\x00", 16);

// Lowest byte first, as number16 reads it: little(0x120089, 4) gives 89 00 12 00.
std::string little(std::size_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// The size field counts its own 4-byte header too: with kUser the body is 4 + 28 = 32 bytes and
// the size 36.
std::string entry(std::uint8_t type, std::uint8_t flags, std::uint32_t mask,
                  const std::string& sid) {
  std::string body = little(mask, 4) + sid;
  return std::string(1, static_cast<char>(type)) + static_cast<char>(flags) +
         little(4 + body.size(), 2) + body;
}

std::string acl(std::vector<std::string> entries, std::uint8_t revision = 2) {
  std::string body;
  for (const std::string& e : entries) body += e;
  // '\0' as a character appends one byte; as a string literal it would append none and shift the
  // fields after it.
  return std::string(1, static_cast<char>(revision)) + '\0' + little(8 + body.size(), 2) +
         little(entries.size(), 2) + little(0, 2) + body;
}

struct Case {
  const char* name;
  bool known;
  std::uint16_t control;
  // Empty stands for a null list, which lets everyone in; acl({}) is an 8-byte header without
  // entries, which lets nobody in.
  std::string messageList;
  std::string user;
  std::optional<std::string> list;  // nullopt: the folder's list
  bool isProtected;
};

// These constants are initialised in order within the file, so they must stay below the
// identifiers they are built from.
const std::string kOwnFull = entry(kAllow, 0, kAll, kUser);
const std::string kUsersRead = entry(kAllow, kInheritedEntry, kRead, kUsers);
// The flags make 0x13; copyAccess tests the 0x10 bit alone, so the entry still counts as
// inherited.
const std::string kUsersAll = entry(kAllow, kInheritedEntry | kInherit, kAll, kUsers);
const std::string kNoEveryone = entry(kDeny, 0, kRead, kEveryone);

TEST(CopyAccess, CopiesAreNoMoreReadableThanTheirMessage) {
  const std::uint16_t present = kDaclPresent;
  // Both bits are needed: without kDaclPresent, copyAccess returns the folder's list before it
  // looks at the protected bit.
  const std::uint16_t closed = kDaclPresent | kDaclProtected;
  // The malformed rows spoil a good 44-byte list: cut to 20 bytes, it still claims 44; with byte
  // 4, the low byte of the count, set to 2, a second entry would start at 44, past the end.
  const std::vector<Case> cases = {
      {"message not open or its list unreadable: the user's alone", false, 0, "", kUser,
       acl({kOwnFull}), true},
      {"list unreadable and no user known: nobody's", false, 0, "", "", acl({}), true},
      {"no list in the descriptor: the folder's", true, 0, "", kUser, std::nullopt, false},
      {"a null list (everyone may): the folder's", true, present, "", kUser, std::nullopt, false},
      {"inherited entries only: the folder's, as Explorer's copy", true, present,
       acl({kUsersRead, kUsersAll}), kUser, std::nullopt, false},
      {"own entries beside inherited ones: the own ones, still inheriting", true, present,
       acl({kOwnFull, kUsersRead}), kUser, acl({kOwnFull}), false},
      {"a deny entry of its own makes it private: the copy keeps it", true, present,
       acl({kNoEveryone, kOwnFull, kUsersAll}), kUser, acl({kNoEveryone, kOwnFull}), false},
      {"protected list: all of it, protected", true, closed, acl({kOwnFull, kNoEveryone}), kUser,
       acl({kOwnFull, kNoEveryone}), true},
      {"protected list with an entry marked inherited: kept, as the copy's own", true, closed,
       acl({entry(kDeny, kInheritedEntry, kRead, kUsers), kOwnFull}), kUser,
       acl({entry(kDeny, 0, kRead, kUsers), kOwnFull}), true},
      {"protected empty list: nobody may, nor on the copy", true, closed, acl({}), kUser, acl({}),
       true},
      {"the list's revision is kept (object entries)", true, closed,
       acl({entry(kObjectAllow, 0, kRead, kUser)}, 4), kUser,
       acl({entry(kObjectAllow, 0, kRead, kUser)}, 4), true},
      {"a list whose size exceeds its bytes: the user's alone", true, present,
       acl({kOwnFull}).substr(0, 20), kUser, acl({kOwnFull}), true},
      {"an entry of size zero: the user's alone", true, present,
       acl({std::string("\x00\x00\x00\x00", 4)}), kUser, acl({kOwnFull}), true},
      {"more entries counted than the list holds: the user's alone", true, present,
       acl({kOwnFull}).replace(4, 1, 1, '\x02'), kUser, acl({kOwnFull}), true},
  };
  for (const Case& c : cases) {
    MessageAccess message;
    message.known = c.known;
    message.control = c.control;
    message.list = c.messageList;
    CopyAccess copy = copyAccess(message, c.user);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
    // which row failed. A missing list and an empty ACL compare as different.
    EXPECT_EQ(copy.list, c.list) << c.name;
    EXPECT_EQ(copy.isProtected, c.isProtected) << c.name;
  }
}

}  // namespace
}  // namespace sys::windows
