// The standard descriptors 0, 1 and 2, as the program finds them at start-up.
#pragma once

#include "base/error.h"

namespace vx {

// Opens the null device on each of standard input, output and error that is
// closed. A daemon or cron job may start the program with them closed; the
// next files opened would then take their numbers, and the progress line
// meant for standard error would be written into an extracted file. Call it
// first, before anything else is opened. Returns the failure to open the null
// device, which leaves the descriptor closed.
Error OpenClosedStandardStreams();

}  // namespace vx
