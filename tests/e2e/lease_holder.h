// A process that holds a write lease on a file, as file servers such as
// Samba hold files for their clients: for tests of what a run does with a
// file that another program holds, and of a run that must not open it.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

// Holds the lease from its making and lets it go only when the kernel tells
// it that another program opens the file (the lease-break signal): a run's
// first open of the file meets the lease whatever the timing, and is
// answered at once.
class LeaseHolder {
 public:
  explicit LeaseHolder(const std::string& path);
  ~LeaseHolder();
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  // Why the lease could not be taken, or "" while it is held.
  const std::string& refused() const { return refused_; }

  // Whether the kernel asked the holder to let go. The holder says so
  // before it lets go, and the run's open cannot end before that, so once
  // the run has ended the answer is in the pipe or never comes.
  bool wasAsked() const;

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  std::string refused_;
};

}  // namespace e2e
