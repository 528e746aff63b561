#include "activity_log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/fake/fake_system.h"
#include "tests/support/log_test_support.h"
#include "tests/support/scratch.h"

namespace postvane {
namespace {

using Op = sys::FakeSystem::Op;

// The mode of the log is the real system's business, so these tests work
// in a scratch folder of their own and go back afterwards.
class RealLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps no permission bits for the log to take";
#endif
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  }
  void TearDown() override {
    if (home_[0] != '\0') {
      ASSERT_EQ(::chdir(home_), 0);
    }
  }

  mode_t logMode() const {
    struct stat st;
    if (::stat(lName, &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  support::Scratch scratch_;
  postvane::Run run_{sys::realSystem()};

 private:
  char home_[PATH_MAX] = "";
};

TEST_F(RealLogFile, FirstTextCreatesTheFileForOwnerAndGroup) {
  mode_t old = ::umask(0);
  bLog(run_, "\r\n===\r\n");
  ::umask(old);
  EXPECT_EQ(logMode(), 0660u);
  EXPECT_EQ(scratch_.read(lName), "\r\n===\r\n");
}

TEST_F(RealLogFile, AnExistingLogKeepsItsModeAndContent) {
  scratch_.write(lName, "earlier run\r\n");
  ASSERT_EQ(::chmod(lName, 0600), 0);
  bLog(run_, "Get File: a.eml\r\n");
  EXPECT_EQ(scratch_.read(lName), "earlier run\r\nGet File: a.eml\r\n");
  EXPECT_EQ(logMode(), 0600u);
}

class ActivityLog : public ::testing::Test {
 protected:
  std::string logBytes() const { return fs_.fileBytes(lName); }

  sys::FakeSystem fs_;
  postvane::Run run_{fs_};
};

// Each text is in the file when bLog returns, unchanged and with nothing
// added, in one append of its own; what was there before is never touched.
TEST_F(ActivityLog, AppendsEveryTextAsItIsAndNeverTruncates) {
  const std::string old = "earlier run\r\n";
  fs_.addFile(lName, old);
  const char rawBytes[] = "bare\nline, zero \0 byte, \xff";
  const std::string raw(rawBytes, sizeof rawBytes - 1);

  bLog(run_, "Get File: a.eml\r\n");
  EXPECT_EQ(logBytes(), old + "Get File: a.eml\r\n");
  bLog(run_, raw);
  bLog(run_, "Date Convert From: x");
  EXPECT_EQ(logBytes(), old + "Get File: a.eml\r\n" + raw + "Date Convert From: x");
  EXPECT_EQ(fs_.pathsOf(Op::appendOnce), (std::vector<std::string>(3, lName)));
}

TEST_F(ActivityLog, EmptyTextCreatesTheFileAndAddsNothing) {
  bLog(run_, "");
  ASSERT_TRUE(fs_.isFile(lName));
  EXPECT_EQ(logBytes(), "");
  fs_.addFile(lName, "kept");
  bLog(run_, "");
  EXPECT_EQ(logBytes(), "kept");
}

TEST_F(ActivityLog, CheckOfSuccessWritesNothing) {
  check(run_, sys::Error());
  EXPECT_FALSE(fs_.isFile(lName));
  EXPECT_EQ(fs_.callTexts(), std::vector<std::string>{});
}

TEST_F(ActivityLog, CheckWritesTheErrorOnLinesOfItsOwn) {
  check(run_, sys::Error::fileOp("open", "a.eml",
                                 {sys::Failure::notFound, ENOENT, "No such file or directory"}));
  EXPECT_EQ(logBytes(), "\r\n---\r\nopen a.eml: No such file or directory\r\n---\r\n");
  EXPECT_EQ(fs_.pathsOf(Op::appendOnce), std::vector<std::string>{lName});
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

// A log that cannot be opened stops nothing: each text is tried and
// dropped, and the failure is told on standard error once per run, in the
// system's words.
TEST(ActivityLogOpenFailure, IsToldOncePerRunAndTheTextsAreDropped) {
  for (const postvane::testing::LogOpenFailure& c : postvane::testing::kLogOpenFailures) {
    SCOPED_TRACE(c.why);
    sys::FakeSystem fs;
    c.arrange(fs);
    const std::string told = "postvane: cannot write Postvane.log: " + c.systemMessage + "\n";
    {
      postvane::Run run(fs);
      bLog(run, "\r\n===\r\n");
      check(run, sys::Error::text("open a.eml: gone"));
      bLog(run, "Get File: a.eml\r\n");
      EXPECT_EQ(fs.stderrText(), told);
      EXPECT_EQ(fs.pathsOf(Op::appendOnce), (std::vector<std::string>(3, lName)));
    }
    postvane::Run next(fs);
    bLog(next, "\r\n===\r\n");
    EXPECT_EQ(fs.stderrText(), told + told);
    EXPECT_FALSE(fs.isFile(lName));
  }
}

// Only the failed open is told; a log that opens again takes the texts
// from then on.
TEST(ActivityLogOpenFailure, ALogThatOpensAgainIsWrittenAgain) {
  sys::FakeSystem fs;
  fs.fail(Op::appendOnce).onCall(2).message("busy");
  postvane::Run run(fs);
  bLog(run, "one\r\n");
  bLog(run, "two\r\n");
  bLog(run, "three\r\n");
  EXPECT_EQ(fs.fileBytes(lName), "one\r\nthree\r\n");
  EXPECT_EQ(fs.stderrText(), "postvane: cannot write Postvane.log: busy\n");
}

// A write that fails after the open (a full disk, a quota, a file-size
// limit) is told as a failed open is, and once for both in a run: the part
// that fitted stays, a later failed open is not told again, and the texts
// after them are written as usual.
TEST(ActivityLogWriteFailure, IsToldOnceTogetherWithAFailedOpen) {
  sys::FakeSystem fs;
  fs.fail(Op::appendOnce).onCall(1).afterBytes(2).message("no space left on device");
  fs.fail(Op::appendOnce).onCall(1).message("busy");  // the second call
  postvane::Run run(fs);
  bLog(run, "one\r\n");
  bLog(run, "two\r\n");
  bLog(run, "three\r\n");
  EXPECT_EQ(fs.fileBytes(lName), "onthree\r\n");
  EXPECT_EQ(fs.stderrText(), "postvane: cannot write Postvane.log: no space left on device\n");
}

}  // namespace
}  // namespace postvane
