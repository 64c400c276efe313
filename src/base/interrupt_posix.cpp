/*
 * Records the first stop signal in a flag and writes a byte to a pipe, so that both polling code
 * and a wait on the descriptor notice it. CatchInterrupts sets up the pipe before the handlers,
 * and Reraise later gives the signal back its default action.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/interrupt.h"

namespace vx {

namespace {
volatile sig_atomic_t caught = 0;
std::atomic<int> wakeRead{-1};
int wakeWrite = -1;

void record(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  if (caught == 0) caught = sig;
  if (wakeWrite >= 0) (void)!::write(wakeWrite, "", 1);
  errno = saved;
}
}  // namespace

void CatchInterrupts() {
  int fds[2];
  if (::pipe(fds) == 0) {
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    wakeWrite = fds[1];
    wakeRead.store(fds[0]);
  }
  struct sigaction sa{};
  sa.sa_handler = record;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a read waiting on a pipe returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int Interrupted() { return caught; }

int InterruptFd() { return wakeRead.load(std::memory_order_relaxed); }

const Error& InterruptedRead() {
  static const Error e = Error::New("interrupted");
  return e;
}

void Reraise(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Reached only if raise returns; SIGINT (2) then gives status 130.
  std::_Exit(128 + sig);
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace vx
