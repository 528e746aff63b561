// A message or log that another program holds with a lease (as file servers
// hold files for their clients) is waited for, as a plain open waits, and
// then filed or written as usual: never taken for unreadable.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/lease_holder.h"

namespace {

// The lease is taken only once the harness has read the log as it stood,
// so that no read but the run's own can break it: the run must meet it.
TEST(Leases, AMessageOrLogThatAnotherProgramHoldsIsWaitedFor) {
  E2E_REQUIRE_POSIX_BINARY("a lease");
  for (const std::string held : {"a.eml", "Postvane.log"}) {
    SCOPED_TRACE(held + " is held");
    e2e::Scratch dir;
    dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
    dir.write("b.eml", e2e::mail("cleo", "dan", e2e::kFeb2));
    dir.write("Postvane.log", "");
    e2e::ExpectedRun expected;
    expected.startFrom(dir)
        .message("a.eml", "anna.berg", "bo.lind")
        .message("b.eml", "cleo", "dan", e2e::kFeb2);
    std::optional<e2e::LeaseHolder> holder;
    e2e::RunOptions options;
    options.beforeStart = [&] { holder.emplace(dir.at(held)); };
    e2e::RunResult r = dir.run(options);
    if (!holder->refused().empty()) {
      GTEST_SKIP() << "the kernel refuses a write lease on " << held
                   << " here: " << holder->refused();
    }
    EXPECT_TRUE(holder->wasAsked()) << "the run never opened " << held << " while it was held";
    expected.check(dir, r);
  }
}

}  // namespace
