/*
 * Starts threads, turning a refused one into false, and reports the hardware's processor count, or
 * 1 when it is unknown.
 */
#include <system_error>

#include "base/thread.h"

namespace vx {

bool StartThread(std::thread& t, std::function<void()> fn) {
  try {
    t = std::thread(std::move(fn));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

size_t Processors() {
  size_t cpus = std::thread::hardware_concurrency();
  return cpus > 0 ? cpus : 1;
}

}  // namespace vx
