// A move that fails after both copies were made takes the copies back, on
// Linux and in postvane.exe alike: the backup folder made immutable
// (chattr +i, which even root cannot rename into) refuses the move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"
#include "tests/e2e/other_program.h"

namespace {

// The immutable flag on a folder for the test's time.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) {
    set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~Immutable() {
    if (set_) (void)std::system(("chattr -i '" + path_ + "'").c_str());
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

TEST(WholeFilingMove, AMoveThatFailsTakesBothCopiesBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
  e2e::Scratch dir;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  dir.makeDir(e2e::backupName());
  Immutable frozen(dir.at(e2e::backupName()));
  if (!frozen.set()) {
    GTEST_SKIP() << "chattr +i fails here (no chattr, or a file system without the flag)";
  }
  // Wine's text for EPERM, as Linux says "Operation not permitted".
  std::string why = e2e::runsWindowsProgram() ? "Access denied." : "Operation not permitted";
  e2e::ExpectedRun expected;
  expected.startFrom(dir);
  expected.log(e2e::getFileLine("a.eml") + e2e::readingLines("anna.berg", "bo.lind", e2e::kJan13));
  expected.copy("a.eml", "bo.lind", e2e::kJan13.stamp + "-R");
  expected.copy("a.eml", "anna.berg", e2e::kJan13.stamp + "-S");
  expected.move("a.eml", "rename a.eml " + e2e::backupName() + "/a.eml: " + why);
  expected.check(dir, dir.run());
}

}  // namespace
