/*
 * Starts threads with the stop signals blocked and counts usable processors, on Linux preferring
 * the affinity mask to the hardware count.
 */
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <system_error>

#include "base/thread.h"

namespace vx {

bool StartThread(std::thread& t, std::function<void()> fn) {
  // A new thread starts with the mask of the one that makes it.
  sigset_t stop, was;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
  pthread_sigmask(SIG_BLOCK, &stop, &was);
  bool ok = true;
  try {
    t = std::thread(std::move(fn));
  } catch (const std::system_error&) {
    ok = false;
  }
  // Restored on failure too, or the calling thread would keep these signals blocked.
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return ok;
}

size_t Processors() {
  size_t cpus = std::thread::hardware_concurrency();
#ifdef __linux__
  cpu_set_t set;
  // A process pinned to 2 of 16 processors gets 2; if the call fails, the hardware count stands.
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
#endif
  return cpus > 0 ? cpus : 1;
}

}  // namespace vx
