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
  sys::catchStopRequests();
  std::vector<std::string> words = sys::programArguments(argc, argv);
  std::vector<std::string_view> args(words.begin(), words.end());
  int status = postvane::command(sys::realSystem(), args);
  // A stopped run has written its end as usual; the process still ends by
  // the request, so that a shell loop around it stops too.
  sys::endIfStopSignalled();
  sys::finishProcess();
  return status;
}
