// Expected log texts and log failures shared by the unit tests of the steps.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "activity_log/log.h"
#include "platform/fake/fake_system.h"

namespace postvane::testing {

// An error as check() puts it into the log, on lines of its own.
inline std::string errorBlock(std::string_view text) {
  return "\r\n---\r\n" + std::string(text) + "\r\n---\r\n";
}

// Every file of the in-memory system but the log, which tests compare on
// its own.
inline std::map<std::string, std::string> filesBesideTheLog(const sys::FakeSystem& fs) {
  std::map<std::string, std::string> files = fs.files();
  files.erase(lName);
  return files;
}

// The two ways the log fails to open: the system refuses the open, or a
// folder stands at the log's name. `systemMessage` is the system's own
// word for it, which the run passes on.
struct LogOpenFailure {
  const char* why;
  void (*arrange)(sys::FakeSystem& fs);
  std::string systemMessage;
};

inline const LogOpenFailure kLogOpenFailures[] = {
    {"the open is refused",
     [](sys::FakeSystem& fs) {
       fs.fail(sys::FakeSystem::Op::appendOnce, lName).message("access refused");
     },
     "access refused"},
    {"a folder stands at the log's name", [](sys::FakeSystem& fs) { fs.addFolder(lName); },
     std::string(sys::FakeSystem::kIsAFolder)},
};

}  // namespace postvane::testing
