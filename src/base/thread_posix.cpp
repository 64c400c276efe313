#include <pthread.h>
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
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return ok;
}

}  // namespace vx
