// Where a run takes place: the process's working folder, or the folder
// named on the command line, which the run enters first. A folder that
// postvane made itself is no place for a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace postvane {

// The process's own working folder; tests put a recording one in its place.
class Workplace {
 public:
  virtual ~Workplace() = default;
  virtual sys::Error enter(const std::string& folder);
  virtual std::optional<std::string> absolutePath();
  virtual std::string_view separators();
};

// Why a run must not file the folder at `path` (parts between any of
// `separators`), as the one line that says so: a backup folder
// ("~MovedEmails YYYY-MM-DD") or a sorting root ("AllMails YYYY-MM-DD") of
// an earlier run, or an address folder directly inside a sorting root. Its
// messages would be filed again into folders of their own. Nothing for any
// other folder.
std::optional<std::string> wrongFolderText(std::string_view path, std::string_view separators);

}  // namespace postvane
