/*
 * Converts with localtime_r, which fills the caller's tm instead of shared static storage.
 */
#include "base/log.h"

namespace vx::log {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace vx::log
