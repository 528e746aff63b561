#include "activity_log/log.h"

#include <string>

namespace postvane {

namespace {

// Once per run for the open and the write together: a log that fails once
// usually fails for every later text.
void reportFailure(Run& run, const sys::Error& error) {
  if (run.logFailureReported) return;
  run.logFailureReported = true;
  run.sys.console.writeStderr("postvane: cannot write " + std::string(lName) + ": " +
                              error.systemMessage() + "\n");
}

}  // namespace

void bLog(Run& run, std::string_view payam) {
  if (sys::Error error = run.sys.files.appendOnce(lName, payam)) reportFailure(run, error);
}

void check(Run& run, const sys::Error& e) {
  if (!e) return;
  std::string block;
  block.reserve(e.message().size() + 14);
  block.append("\r\n---\r\n").append(e.message()).append("\r\n---\r\n");
  bLog(run, block);
}

void checkLook(Run& run, const std::string& path, const sys::SystemFailure& why) {
  check(run, sys::Error::fileOp("stat", path, why));
}

}  // namespace postvane
