/*
 * Records the first SIGINT or SIGTERM in a flag that callers must poll, as there is no descriptor
 * to wait on.
 */
#include <csignal>
#include <cstdlib>

#include "base/interrupt.h"

namespace vx {

namespace {
volatile std::sig_atomic_t caught = 0;
void record(int sig) {
  if (caught == 0) caught = sig;
  // The C runtime resets the action to the default before it calls the handler, so it is installed
  // again.
  std::signal(sig, record);
}
}  // namespace

void CatchInterrupts() {
  for (int sig : {SIGINT, SIGTERM}) std::signal(sig, record);
}

int Interrupted() { return caught; }

int InterruptFd() { return -1; }

const Error& InterruptedRead() {
  static const Error e = Error::New("interrupted");
  return e;
}

void Reraise(int sig) {
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

void IgnoreFileSizeSignal() {}

}  // namespace vx
