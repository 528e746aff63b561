// The backup move: a handled message goes into today's backup folder, which
// marks it as done for every later run of the same day.
#pragma once

#include <string>

#include "run/message.h"
#include "run/run.h"

namespace postvane {

// Moves the message to run.mFld/<its name>, making run.mFld when it is
// missing, once a fresh look at its name shows it to be the file that was
// read and copied. Never replaces anything that already stands at the
// backup path. The move counts as made once the file that was read stands
// in the backup folder, whatever the move's own result says; a move that
// is not made takes the message's copies back.
void mMove(Run& run, Message& message);

// The message is not filed: the copies its road named are taken back (each
// logged, or, when it cannot be, its failure logged and told), and it is
// counted among those kept back for `reason`, unless it went away
// meanwhile.
void keepBack(Run& run, Message& message, const std::string& reason);

}  // namespace postvane
