// The sweep driver: one whole run over the working directory.
#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"

namespace postvane {

class ProgressConsole;
class Workplace;

// Files every new .eml message of the working directory through `system`,
// showing how far it has come on a terminal, with the working folder
// locked against other runs (run_lock.h). `where` names the folder when
// the run tells the user where it looked. Gives the exit status: 0, or
// kFolderBusyStatus when another postvane holds the folder and nothing was
// done.
int sweep(sys::System system, std::string_view where = ".");
// The same, where `progress` is `system`'s console, the layer that shows how
// far the run has come.
int sweep(sys::System system, ProgressConsole& progress, std::string_view where);

// The whole program given the words after its name: a run, a dry run, or
// an answer that leaves the folder untouched. Gives the exit status. The
// run takes place in the folder named, which `place` enters, or else in
// the working folder.
int command(sys::System system, std::span<const std::string_view> args, Workplace& place);
// The same in the process's own working folder.
int command(sys::System system, std::span<const std::string_view> args);

}  // namespace postvane
