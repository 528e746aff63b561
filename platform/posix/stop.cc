// SIGINT and SIGTERM as a request to stop: the handler only notes the
// signal, so that no record of the log and no copy is cut off halfway.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process.h"

namespace sys {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
volatile std::sig_atomic_t stopSignal = 0;
// The stop signals this process handles; one ignored at the start is not.
volatile std::sig_atomic_t handled[2] = {0, 0};

void restoreDefault(int signal) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigemptyset(&byDefault.sa_mask);
  ::sigaction(signal, &byDefault, nullptr);
}

// A second stop signal finds the default action back in place and ends the
// process at once, also while a call waits.
extern "C" void noteStopSignal(int signal) {
  int savedErrno = errno;
  stopSignal = signal;
  for (int k = 0; k < 2; ++k) {
    if (handled[k] != 0) restoreDefault(kStopSignals[k]);
  }
  errno = savedErrno;
}

}  // namespace

void catchStopRequests() {
  struct sigaction noting {};
  noting.sa_handler = noteStopSignal;
  noting.sa_flags = SA_RESTART;
  ::sigemptyset(&noting.sa_mask);
  for (int signal : kStopSignals) ::sigaddset(&noting.sa_mask, signal);
  for (int k = 0; k < 2; ++k) {
    struct sigaction before {};
    if (::sigaction(kStopSignals[k], nullptr, &before) != 0 || before.sa_handler == SIG_IGN) {
      continue;
    }
    handled[k] = 1;
    if (::sigaction(kStopSignals[k], &noting, nullptr) != 0) handled[k] = 0;
  }
}

bool stopSignalled() {
  return stopSignal != 0;
}

void endIfStopSignalled() {
  int signal = stopSignal;
  if (signal == 0) return;
  restoreDefault(signal);
  ::raise(signal);
  // raise() returns only when the signal cannot end the process.
  ::_exit(128 + signal);
}

}  // namespace sys
