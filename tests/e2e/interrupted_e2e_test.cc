// System calls interrupted by a signal (EINTR) are made again: a run whose
// every other call of one kind is interrupted leaves the same log, standard
// error and tree as an undisturbed run. Without that, an interrupted listing
// would make an empty run, and an interrupted write would cost a log text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::kFeb2;
using e2e::mail;

struct Interruption {
  const char* name;
  const char* calls;  // strace's names of the calls that are interrupted
  // The files whose calls are interrupted (relative to the working folder),
  // where the dynamic loader makes the same calls before postvane runs; none
  // for every such call.
  std::vector<std::string> files;
};

const Interruption kInterruptions[] = {
    {"LogWrites", "write", {"Postvane.log"}},
    {"FolderCreations", "mkdirat", {}},
    {"Renames", "renameat2", {}},
    {"TheListing", "getdents64", {}},
    {"LooksAtOpenFiles", "fstat,newfstatat", {"a.eml", "b.eml", "Postvane.log"}},
};

class Interrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, CallsAreMadeAgainAndTheRunIsAsUndisturbed) {
  E2E_REQUIRE_STRACE();
  const Interruption& c = GetParam();
  e2e::Scratch dir, traces;
  dir.write("a.eml", mail("anna.berg", "bo.lind"));
  dir.write("b.eml", mail("cleo", "dan", kFeb2));
  dir.write("Postvane.log", "");
  e2e::ExpectedRun expected;
  expected.startFrom(dir).message("a.eml", "anna.berg", "bo.lind");
  expected.message("b.eml", "cleo", "dan", kFeb2);
  std::vector<std::string> words = {"--quiet=all",
                                    "-o",
                                    traces.at("trace"),
                                    "-e",
                                    std::string("trace=") + c.calls,
                                    "-e",
                                    std::string("inject=") + c.calls + ":error=EINTR:when=1+2"};
  for (const std::string& file : c.files) {
    words.insert(words.end(), {"-P", dir.at(file), "-P", file});
  }
  e2e::RunResult r = dir.run(e2e::underStrace(words));
  ASSERT_GT(e2e::tamperedCalls(traces.read("trace")), 0) << traces.read("trace");
  expected.check(dir, r);
}

INSTANTIATE_TEST_SUITE_P(EveryOtherCall, Interrupted, ::testing::ValuesIn(kInterruptions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
