// Whose entries a run uses in its working folder: the trusted owners of
// files.h, one rule for every system. The backends only learn the owners.
//
// Trusted are the running user, the system's own administrators (root; on
// Windows SYSTEM, BUILTIN\Administrators and TrustedInstaller, and the
// owner that the user's token gives new objects, the Administrators group
// after elevation) and the working folder's owner. Where whoever may make
// entries may also remove any entry (a POSIX folder without the sticky
// bit), the rule protects nothing, so every owner is trusted there. Windows
// has no such bit, and a folder's access list may let others make entries
// that only they may remove, so the rule always holds there.
#pragma once

#include <functional>
#include <span>

namespace sys {

// Whether an entry that `owner` owns is used: `owner` is one of `trusted`
// (as `same` compares owners), or the folder lets anyone remove any entry.
template <class Owner, class Same = std::equal_to<Owner>>
bool isTrustedOwner(const Owner& owner, std::span<const Owner> trusted, bool anyoneMayRemove,
                    Same same = {}) {
  if (anyoneMayRemove) return true;
  for (const Owner& one : trusted) {
    if (same(owner, one)) return true;
  }
  return false;
}

// Whether the running user `user` may take any entry out of a working
// folder that `folderOwner` owns, whoever the entry's owner: where anyone
// may remove any entry, as the folder's owner, or as an administrator, as
// the kernel decides a rename out of a sticky folder. Otherwise only the
// entry's own owner may, and a run leaves the entries of others alone
// (mayMove in files.h) rather than copy them on every run and fail their
// move.
template <class Owner, class Same = std::equal_to<Owner>>
bool mayMoveAnyEntry(const Owner& user, const Owner& folderOwner, bool userIsAdministrator,
                     bool anyoneMayRemove, Same same = {}) {
  return anyoneMayRemove || userIsAdministrator || same(user, folderOwner);
}

}  // namespace sys
