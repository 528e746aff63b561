// Making the run's folders: the sorting root, the address folders and the
// backup folder.
#pragma once

#include <string>

#include "run/run.h"

namespace postvane {

// Makes the folder `path`. A failure is logged as an error block, unless the
// folder came into being meanwhile (another run made it), which is what
// was wanted. True only when this call made the folder, so that only made
// folders are announced and counted; `failure`, when given, receives the
// failure that was logged.
bool makeFolder(Run& run, const std::string& path, sys::Error* failure = nullptr);

}  // namespace postvane
