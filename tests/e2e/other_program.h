// Other programs beside the run in end-to-end tests: a child process with
// pipes, and the Windows helper that holds a file, or a folder's run lock,
// as another program would (tests/e2e/hold_open_windows.cc).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// The words of a command as the environment gives it, split on spaces.
inline std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> list;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) list.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return list;
}

// A child process started in `folder`, its standard input from one pipe and
// its standard output (with `withStderr` its error too) into another, whose
// image `exec` replaces.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

template <typename Exec>
Child startChild(const std::string& folder, bool withStderr, Exec exec) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (withStderr) ::dup2(out[1], 2);
    ::close(in[1]);
    ::close(out[0]);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    exec();
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.input = in[1];
  child.output = out[0];
  return child;
}

// Another program that holds something of `folder` (the command's last
// word, `what`) from construction until release(): the command says "held"
// once it holds it and lets go when its standard input ends.
class Holder {
 public:
  Holder(const std::string& command, const std::string& folder, const std::string& what) {
    std::vector<std::string> argv = words(command);
    argv.push_back(what);
    Child child = startChild(folder, false, [&] {
      std::vector<char*> p;
      for (std::string& w : argv) p.push_back(w.data());
      p.push_back(nullptr);
      ::execvp(p[0], p.data());
    });
    pid_ = child.pid;
    input_ = child.input;
    std::string said;
    char c;
    while (said.find("held\n") == std::string::npos && ::read(child.output, &c, 1) == 1) {
      said += c;
    }
    ::close(child.output);
    held_ = said.find("held\n") != std::string::npos;
  }
  ~Holder() { release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool held() const { return held_; }

  void release() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
    int status;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

// The Windows helper that holds files and run locks (POSTVANE_HOLD_OPEN,
// set by tools/test-windows); empty elsewhere.
inline std::string holderCommand() {
  const char* command = std::getenv("POSTVANE_HOLD_OPEN");
  return command != nullptr ? command : "";
}

// Whether the program under test is a Windows one (postvane.exe under Wine).
inline bool runsWindowsProgram() {
  std::vector<std::string> command = programCommand();
  const std::string& program = command.back();
  return program.size() > 4 && program.substr(program.size() - 4) == ".exe";
}

}  // namespace e2e
