// The run's lock of its folder between runs of one process, as between
// processes: each RunLockObjects is one run.
#include "platform/windows/run_lock.h"

#include <gtest/gtest.h>

namespace {

using sys::windows::RunLockObjects;
using sys::windows::RunLockOutcome;

RunLockOutcome take(RunLockObjects& run, bool dryRun) {
  DWORD code = 0;
  return run.take(L".", dryRun, code);
}

TEST(RunLock, OneRunThatFilesAndDryRunsOnlyBesideDryRuns) {
  RunLockObjects first, second, dry, otherDry;
  ASSERT_EQ(take(first, false), RunLockOutcome::held);
  EXPECT_EQ(take(second, false), RunLockOutcome::busy);
  EXPECT_EQ(take(dry, true), RunLockOutcome::busy);
  first.release();
  EXPECT_EQ(take(dry, true), RunLockOutcome::held);
  EXPECT_EQ(take(otherDry, true), RunLockOutcome::held);
  EXPECT_EQ(take(second, false), RunLockOutcome::busy);
  dry.release();
  otherDry.release();
  EXPECT_EQ(take(second, false), RunLockOutcome::held);
}

// Another folder is another lock; a folder that cannot be opened cannot be
// locked, and says why.
TEST(RunLock, EachFolderHasItsOwnAndAMissingOneHasNone) {
  ASSERT_TRUE(::CreateDirectoryW(L"run-lock-other", nullptr) ||
              ::GetLastError() == ERROR_ALREADY_EXISTS);
  RunLockObjects here, there, missing;
  DWORD code = 0;
  ASSERT_EQ(here.take(L".", false, code), RunLockOutcome::held);
  EXPECT_EQ(there.take(L"run-lock-other", false, code), RunLockOutcome::held);
  EXPECT_EQ(missing.take(L"run-lock-missing", false, code), RunLockOutcome::unavailable);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  there.release();
  ::RemoveDirectoryW(L"run-lock-other");
}

}  // namespace
