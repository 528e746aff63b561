#include "platform/windows/run_lock_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sys::windows::runLockName;

const std::string kId("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\xfe\xff", 16);

// One name for each folder and kind of run, in the Global namespace and
// with no other backslash (the namespace's only separator).
TEST(RunLockNames, NameTheFolderByVolumeAndFileIdAndTheKindOfRun) {
  EXPECT_EQ(runLockName(0x5a000000u, kId, false),
            u"Global\\postvane-000000005a000000-000102030405060708090a0b0c0dfeff-run");
  EXPECT_EQ(runLockName(0x5a000000u, kId, true),
            u"Global\\postvane-000000005a000000-000102030405060708090a0b0c0dfeff-dry-run");
  EXPECT_NE(runLockName(0x5a000001u, kId, false), runLockName(0x5a000000u, kId, false));
  std::string other = kId;
  other[15] = '\x00';
  EXPECT_NE(runLockName(0x5a000000u, other, false), runLockName(0x5a000000u, kId, false));
}

}  // namespace
