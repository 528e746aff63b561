// The one policy of held folders, as both systems follow it.
#include "platform/held_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using sys::HeldFolderOrder;

TEST(HeldFolders, TheLeastRecentlyUsedAddressFolderGoesFirst) {
  HeldFolderOrder order;
  for (const char* key : {"root", "backup", "root/a", "root/b", "root/c"}) order.used(key);
  EXPECT_EQ(order.toLetGo("root/d", 6), std::nullopt) << "room enough";
  // The walk from the oldest passes root and backup, which have no slash, and stops at root/a.
  EXPECT_EQ(order.toLetGo("root/d", 5), "root/a");
  order.used("root/a");
  // The two latest are now root/a and root/c, which leaves root/b as the oldest that may go.
  EXPECT_EQ(order.toLetGo("root/d", 5), "root/b");
}

TEST(HeldFolders, NeverTheRunsOwnFoldersTheWayToTheNewOneOrTheTwoLatest) {
  HeldFolderOrder order;
  for (const char* key : {"root", "root/a", "backup", "root/b", "root/c"}) order.used(key);
  // root/a is on the way to root/a/x; root/b and root/c are the two latest.
  EXPECT_EQ(order.toLetGo("root/a/x", 5), std::nullopt);
  // The same five keys give another answer, since root/a does not lead to root/d.
  EXPECT_EQ(order.toLetGo("root/d", 5), "root/a");
}

TEST(HeldFolders, AFolderBelowIsNotTheFolderItself) {
  EXPECT_TRUE(HeldFolderOrder::isAtOrBelow("root/a", "root/a"));
  EXPECT_TRUE(HeldFolderOrder::isAtOrBelow("root/a/b", "root/a"));
  // The shared prefix is followed by b, not a slash.
  EXPECT_FALSE(HeldFolderOrder::isAtOrBelow("root/ab", "root/a"));
  EXPECT_FALSE(HeldFolderOrder::isAtOrBelow("root", "root/a"));
}

TEST(HeldFolders, FoldersLetGoAreForgotten) {
  HeldFolderOrder order;
  for (const char* key : {"root/a", "root/b", "root/c"}) order.used(key);
  order.dropped("root/a");
  EXPECT_EQ(order.size(), 2u);
  // Two held at capacity 2 is full, so the empty answer comes from the walk, not from spare room.
  EXPECT_EQ(order.toLetGo("root/d", 2), std::nullopt) << "only the two latest are left";
}

}  // namespace
