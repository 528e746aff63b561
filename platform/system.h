// The one seam between postvane and the operating system, by subject: files
// and folders (files.h), the console (console.h), the clock and the stop
// flag (clock.h). Everything above this layer reads like the steps of a
// run; everything that can fail here says so in an Error (error.h).
//
// The subsystems reach the system only through the System that the run
// carries, so a test can hand them fakes that fail any call, and the dry
// run a layer that reads the real folder but keeps every change in memory.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/files.h"

namespace sys {

// What one run works on.
struct System {
  Files& files;
  Console& console;
  Clock& clock;
};

// This platform's own system, for the whole process.
System realSystem();

}  // namespace sys
