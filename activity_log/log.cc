#include "activity_log/log.h"

#include <string>

namespace postvane {

namespace {

bool openFailureReported = false;

void reportOpenFailure(const sys::Error& error) {
  if (openFailureReported) return;
  openFailureReported = true;
  sys::writeStderr("postvane: cannot write " + std::string(lName) + ": " +
                   sys::systemMessage(error.code()) + "\n");
}

}  // namespace

void bLog(std::string_view payam) {
  if (sys::Error error = sys::appendOnce(lName, payam)) reportOpenFailure(error);
}

void check(const sys::Error& e) {
  if (!e) return;
  std::string block;
  block.reserve(e.message().size() + 14);
  block.append("\r\n---\r\n").append(e.message()).append("\r\n---\r\n");
  bLog(block);
}

}  // namespace postvane
