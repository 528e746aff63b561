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

}  // namespace sys
