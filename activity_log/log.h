// The activity log: every step of a run is appended to Postvane.log in the
// working directory, one open-write-close per text, so the file is complete
// up to the last finished call even when the run is killed.
#pragma once

#include <string_view>

#include "platform/system.h"
#include "run/run.h"

namespace postvane {

inline constexpr const char* lName = "Postvane.log";

// Appends `payam` (the text to log) unchanged. When the log cannot be opened
// or written (a full disk, a quota, a file-size limit) the text, or what of
// it did not get in, is lost; the first such failure of a run is reported
// once on standard error, and the run goes on.
void bLog(Run& run, std::string_view payam);

// Logs a failed result as an error block on lines of its own; does nothing
// for an empty result.
void check(Run& run, const sys::Error& e);

// Logs a failed look at `path` (an existence query that was neither "found"
// nor "not found") as an error block, "stat <path>: <system message>".
void checkLook(Run& run, const std::string& path, const sys::SystemFailure& why);

}  // namespace postvane
