// Stopping on SIGINT, SIGTERM and SIGHUP at a safe point instead of at once.
// The handler only records the signal; the work in progress looks at it
// between steps and while it waits for input, ends what is before it, and
// the program then ends by the same signal, so that a shell sees an
// interrupt.
#pragma once

#include "base/error.h"

namespace vx {

// From now on those signals are recorded instead of ending the process.
void CatchInterrupts();

// The signal recorded, or 0.
int Interrupted();

// A descriptor that turns readable once a signal is recorded, for a wait on
// input to wake on it; -1 where there is none.
int InterruptFd();

// What a read that a signal cut short returns. Text "interrupted".
const Error& InterruptedRead();

// Ends the process by `sig`, with its default action.
[[noreturn]] void Reraise(int sig);

// A write past the file-size limit fails as "file too large" instead of
// ending the process.
void IgnoreFileSizeSignal();

}  // namespace vx
