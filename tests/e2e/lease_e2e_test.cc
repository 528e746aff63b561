// A message or log that another program holds with a lease (as file servers
// hold files for their clients) is waited for, as a plain open waits, and
// then filed or written as usual: never taken for unreadable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

// A process that holds a write lease on a file and lets it go only when the
// kernel tells it that another program opens the file (the lease-break
// signal): the run's first open of the file meets the lease whatever the
// timing, and is answered at once.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path) {
    int channel[2];
    if (::pipe(channel) != 0) {
      refused_ = std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(channel[0]);
      hold(path.c_str(), channel[1]);
    }
    ::close(channel[1]);
    report_ = channel[0];
    int code = 0;
    if (pid_ < 0 || ::read(report_, &code, sizeof code) != sizeof code) code = ECHILD;
    if (code != 0) refused_ = std::strerror(code);
  }
  ~LeaseHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  // Why the lease could not be taken, or "" while it is held.
  const std::string& refused() const { return refused_; }

  // Whether the kernel asked the holder to let go. The holder says so
  // before it lets go, and the run's open cannot end before that, so once
  // the run has ended the answer is in the pipe or never comes.
  bool wasAsked() const {
    ::fcntl(report_, F_SETFL, O_NONBLOCK);
    int asked = 0;
    return ::read(report_, &asked, sizeof asked) == sizeof asked && asked == 1;
  }

 private:
  // The holder's side, after fork: only calls that are safe there.
  [[noreturn]] static void hold(const char* path, int report) {
    sigset_t breakSignal;
    ::sigemptyset(&breakSignal);
    ::sigaddset(&breakSignal, SIGIO);
    ::sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
    int fd = ::open(path, O_RDWR);
    int code = fd < 0 ? errno : ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 ? errno : 0;
    if (::write(report, &code, sizeof code) != sizeof code || code != 0) ::_exit(1);
    // Bounded, so that a run that never opens the file cannot keep the
    // holder for good; far above any run of this test.
    struct timespec limit = {120, 0};
    int asked = ::sigtimedwait(&breakSignal, nullptr, &limit) == SIGIO ? 1 : 0;
    if (::write(report, &asked, sizeof asked) != sizeof asked) ::_exit(1);
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int report_ = -1;
  std::string refused_;
};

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
    std::optional<LeaseHolder> holder;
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
