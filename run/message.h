// A message of the working folder as its road through the run holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"

namespace postvane {

// Opened once, before its headers are read, and closed before it is moved:
// the header search and both copies read the one file whose kind the open
// checked, even if its name is replaced during the run.
//
// It is filed by three changes: its two copies get their names, then it is
// moved. Until the move is made, what its road made is kept here, so that
// a failure anywhere takes it all back and the message stays.
struct Message {
  std::string name;                        // as listed in the working folder
  std::unique_ptr<sys::MessageFile> file;  // empty when the open failed
  sys::Error openError;  // told by each step that reads it, as its own open's failure
  // The copies that got their names, each with its path without number and
  // extension, taken back if it is not filed.
  struct NamedCopy {
    std::unique_ptr<sys::CopyFile> file;
    std::string oPath;
  };
  std::vector<NamedCopy> copies;
  // The first failure of its road (a folder that could not be made, a copy
  // that failed): the reason it is kept back, empty while none.
  std::string failure;
  // The first copy that the file system refused for its name: the one
  // failure with which the message is still filed.
  std::string refusedName;
};

// A failure as the end lines give it: its path and the system's message,
// without the operation's word.
std::string reasonOf(const sys::Error& error);

}  // namespace postvane
