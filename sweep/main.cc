// postvane: files the .eml messages of the working directory by address,
// moves each into today's backup folder and logs every step.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "sweep/sweep.h"

int main(int argc, char** argv) {
  sys::prepareProcess();
  std::vector<std::string> words = sys::programArguments(argc, argv);
  std::vector<std::string_view> args(words.begin(), words.end());
  int status = postvane::command(sys::realSystem(), args);
  sys::finishProcess();
  return status;
}
