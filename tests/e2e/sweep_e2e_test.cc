#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

TEST(SweepRun, EmptyFolderLogsBannersAndTotalsOnly) {
  e2e::Scratch dir;
  e2e::RunResult r = dir.run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stderrBytes, "\nFinished: 0 Email Moved!\n");
  EXPECT_EQ(e2e::maskBanners(r.logAppended), e2e::framedLog("", 0, 0));
  std::map<std::string, std::string> tree = dir.tree();
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.begin()->first, "Postvane.log");
}

}  // namespace
