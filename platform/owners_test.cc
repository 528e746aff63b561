// The one rule of trusted owners, as both systems apply it.
#include "platform/owners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrustedOwners, OnlyTheTrustedWhereOthersCannotRemoveWhatTheyDidNotMake) {
  const std::vector<int> trusted = {1000, 0, 1200};  // the user, root, the folder's owner
  for (int owner : trusted) {
    // Owner is spelled out because a vector converts to a span only once the span's element type
    // is fixed; deduction from the vector would fail.
    EXPECT_TRUE(sys::isTrustedOwner<int>(owner, trusted, false)) << owner;
  }
  // 1001 equals none of 1000, 0 and 1200, so the last argument alone decides: true returns before
  // the list is searched.
  EXPECT_FALSE(sys::isTrustedOwner<int>(1001, trusted, false));
  EXPECT_TRUE(sys::isTrustedOwner<int>(1001, trusted, true));
}

TEST(TrustedOwners, OwnersAreComparedAsTheSystemComparesThem) {
  const std::vector<std::string> trusted = {"user", "admins"};
  // The rule passes the entry's owner as `a` and the trusted one as `b`; swapped, "adm" would not
  // match "admins".
  auto sameUpToLength = [](const std::string& a, const std::string& b) {
    return !a.empty() && b.starts_with(a);
  };
  EXPECT_TRUE(sys::isTrustedOwner<std::string>("adm", trusted, false, sameUpToLength));
  // Every string starts with the empty one, so without the empty() test this owner would match
  // "user".
  EXPECT_FALSE(sys::isTrustedOwner<std::string>("", trusted, false, sameUpToLength));
  EXPECT_FALSE(sys::isTrustedOwner<std::string>("guest", trusted, false, sameUpToLength));
}

}  // namespace
