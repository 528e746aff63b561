#include "tests/e2e/lease_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace e2e {

namespace {

// The holder's side, after fork: only calls that are safe there.
[[noreturn]] void hold(const char* path, int report) {
  sigset_t breakSignal;
  ::sigemptyset(&breakSignal);
  ::sigaddset(&breakSignal, SIGIO);
  ::sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
  int fd = ::open(path, O_RDWR);
  int code = fd < 0 ? errno : ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0 ? errno : 0;
  if (::write(report, &code, sizeof code) != sizeof code || code != 0) ::_exit(1);
  // Bounded, so that a run that never opens the file cannot keep the
  // holder for good; far above any run of these tests.
  struct timespec limit = {120, 0};
  int asked = ::sigtimedwait(&breakSignal, nullptr, &limit) == SIGIO ? 1 : 0;
  if (::write(report, &asked, sizeof asked) != sizeof asked) ::_exit(1);
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::_exit(0);
}

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path) {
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

LeaseHolder::~LeaseHolder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (report_ >= 0) ::close(report_);
}

bool LeaseHolder::wasAsked() const {
  ::fcntl(report_, F_SETFL, O_NONBLOCK);
  int asked = 0;
  return ::read(report_, &asked, sizeof asked) == sizeof asked && asked == 1;
}

}  // namespace e2e
