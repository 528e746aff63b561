// The names of the kernel objects by which runs of postvane.exe on one
// folder see each other (run_lock.cc), built on every platform so that the
// rule is tested on Linux too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sys::windows {

// The object that a run of the folder holds: one for a run that files it,
// another for a dry run, which may stand beside other dry runs. The folder
// is named by its volume's serial number and its file identifier there
// (16 bytes, as FILE_ID_INFO gives them), not by its path, so that every
// path to it (a drive letter, a subst drive, a long or short name, another
// case) gives the one name. In the Global namespace, so that runs of other
// log-on sessions on the machine see it too.
std::u16string runLockName(std::uint64_t volumeSerial, std::string_view fileId, bool dryRun);

}  // namespace sys::windows
