// What only postvane.exe does: run when POSTVANE_COMMAND runs it under Wine
// and POSTVANE_HOLD_OPEN names the helper that holds a file open there
// (tools/test-windows sets both).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/expect.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::ExpectedRun;
using e2e::Scratch;

// Wine's text for ERROR_SHARING_VIOLATION; Windows says "The process cannot
// access the file because it is being used by another process."
const std::string kSharingViolation = "Sharing violation.";

std::vector<std::string> words(const std::string& text) {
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

// Another program that holds a file of the folder open without sharing it,
// from construction until release().
class Holder {
 public:
  Holder(const std::string& command, const std::string& folder, const std::string& file) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = words(command);
    argv.push_back(file);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<char*> p;
      for (std::string& w : argv) p.push_back(w.data());
      p.push_back(nullptr);
      ::execvp(p[0], p.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    std::string said;
    char c;
    while (said.find("held\n") == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    held_ = said.find("held\n") != std::string::npos;
  }
  ~Holder() { release(); }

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

std::string holderCommand() {
  const char* command = std::getenv("POSTVANE_HOLD_OPEN");
  return command != nullptr ? command : "";
}

// Mail programs hold their messages open without sharing: such a message
// fails to be read, copied and moved, each logged; it stays in the folder,
// the others are filed, and the next run files it.
TEST(HeldOpen, AMessageHeldWithoutSharingStaysForTheNextRun) {
  if (holderCommand().empty()) {
    GTEST_SKIP() << "POSTVANE_HOLD_OPEN names no Windows program that holds a file open "
                    "(tools/test-windows sets it for the runs under Wine)";
  }
  Scratch dir;
  dir.write("a.eml", e2e::mail("anna.berg", "bo.lind"));
  dir.write("b.eml", e2e::mail("cleo", "dag", e2e::kFeb2));
  Holder holder(holderCommand(), dir.path(), "a.eml");
  ASSERT_TRUE(holder.held());

  ExpectedRun first;
  first.startFrom(dir);
  const std::string refused = "open a.eml: " + kSharingViolation;
  first.log(e2e::getFileLine("a.eml") + e2e::errorBlock(refused) + e2e::notFoundLine());
  first.copy("a.eml", e2e::kNotFound, e2e::kNotFound + "-R", refused, "");
  first.copy("a.eml", e2e::kNotFound, e2e::kNotFound + "-S", refused, "");
  first.move("a.eml", "rename a.eml " + first.backedUp("a.eml") + ": " + kSharingViolation);
  first.message("b.eml", "cleo", "dag", e2e::kFeb2);
  first.check(dir, dir.run());

  holder.release();
  ExpectedRun next;
  next.nextRun(dir);
  next.message("a.eml", "anna.berg", "bo.lind");
  next.check(dir, dir.run());
}

}  // namespace
