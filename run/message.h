// A message of the working folder as its road through the run holds it.
#pragma once

#include <memory>
#include <string>

#include "platform/system.h"

namespace postvane {

// Opened once, before its headers are read, and closed before it is moved:
// the header search and both copies read the one file whose kind the open
// checked, even if its name is replaced during the run.
struct Message {
  std::string name;                        // as listed in the working folder
  std::unique_ptr<sys::MessageFile> file;  // empty when the open failed
  sys::Error openError;  // told by each step that reads it, as its own open's failure
};

}  // namespace postvane
