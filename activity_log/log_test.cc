#include "activity_log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "tests/e2e/harness.h"

namespace postvane {
namespace {

// The log is always the working directory's, so each test works inside a
// scratch folder of its own and goes back afterwards.
class ActivityLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(home_.c_str()), 0); }

  std::string logBytes() const { return scratch_.read(lName); }
  bool logExists() const { return scratch_.exists(lName); }
  mode_t logMode() const {
    struct stat st;
    if (::stat(lName, &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  e2e::Scratch scratch_;
  postvane::Run run_{sys::realSystem()};

 private:
  std::string home_;
};

TEST_F(ActivityLog, FirstTextCreatesTheFileForOwnerAndGroup) {
  mode_t old = ::umask(0);
  bLog(run_, "\r\n===\r\n");
  ::umask(old);
  ASSERT_TRUE(logExists());
  EXPECT_EQ(logMode(), 0660u);
  EXPECT_EQ(logBytes(), "\r\n===\r\n");
}

// Each text is in the file when bLog returns, unchanged and with nothing
// added; what was there before is never touched, not even its mode.
TEST_F(ActivityLog, AppendsEveryTextAsItIsAndNeverTruncates) {
  const std::string old = "earlier run\r\n";
  scratch_.write(lName, old);
  ASSERT_EQ(::chmod(lName, 0600), 0);
  const char rawBytes[] = "bare\nline, zero \0 byte, \xff";
  const std::string raw(rawBytes, sizeof rawBytes - 1);

  bLog(run_, "Get File: a.eml\r\n");
  EXPECT_EQ(logBytes(), old + "Get File: a.eml\r\n");
  bLog(run_, raw);
  bLog(run_, "Date Convert From: x");
  EXPECT_EQ(logBytes(), old + "Get File: a.eml\r\n" + raw + "Date Convert From: x");
  EXPECT_EQ(logMode(), 0600u);
}

TEST_F(ActivityLog, EmptyTextCreatesTheFileAndAddsNothing) {
  bLog(run_, "");
  ASSERT_TRUE(logExists());
  EXPECT_EQ(logBytes(), "");
  scratch_.write(lName, "kept");
  bLog(run_, "");
  EXPECT_EQ(logBytes(), "kept");
}

TEST_F(ActivityLog, CheckOfSuccessWritesNothing) {
  check(run_, sys::Error());
  EXPECT_FALSE(logExists());
  scratch_.write(lName, "kept");
  check(run_, sys::Error());
  EXPECT_EQ(logBytes(), "kept");
}

TEST_F(ActivityLog, CheckWritesTheErrorOnLinesOfItsOwn) {
  check(run_, sys::Error::fileOp("open", "a.eml",
                                 {sys::Failure::notFound, ENOENT, "No such file or directory"}));
  EXPECT_EQ(logBytes(), "\r\n---\r\nopen a.eml: No such file or directory\r\n---\r\n");
}

// The block ends the interrupted line; its rest follows on a line after the
// block.
TEST_F(ActivityLog, ErrorBlockInsideAnUnfinishedLine) {
  bLog(run_, "Date Convert From: 5 Mar 2016 9:22:33 +0100");
  bLog(run_, " By Fromat: 2 Jan 2006 15:04:05 -0700");
  check(run_, sys::Error::text("parsing time \"x\": extra text: 00"));
  bLog(run_, " To: 0001-01-01-000000\r\n");
  EXPECT_EQ(logBytes(),
            "Date Convert From: 5 Mar 2016 9:22:33 +0100 By Fromat: 2 Jan 2006 15:04:05 -0700"
            "\r\n---\r\nparsing time \"x\": extra text: 00\r\n---\r\n"
            " To: 0001-01-01-000000\r\n");
}

}  // namespace
}  // namespace postvane
