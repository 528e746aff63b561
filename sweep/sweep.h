// The sweep driver: one whole run over the working directory.
#pragma once

#include <span>
#include <string_view>

#include "platform/system.h"

namespace postvane {

class ProgressConsole;

// Files every new .eml message of the working directory through `system`,
// showing how far it has come on a terminal.
void sweep(sys::System system);
// The same, where `progress` is `system`'s console, the layer that shows how
// far the run has come.
void sweep(sys::System system, ProgressConsole& progress);

// The whole program given the words after its name: a run, a dry run, or
// an answer that leaves the folder untouched. Gives the exit status.
int command(sys::System system, std::span<const std::string_view> args);

}  // namespace postvane
