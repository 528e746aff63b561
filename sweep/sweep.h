// The sweep driver: one whole run over the working directory.
#pragma once

#include "platform/system.h"

namespace postvane {

// Files every new .eml message of the working directory through `system`.
void sweep(sys::System& system);

}  // namespace postvane
