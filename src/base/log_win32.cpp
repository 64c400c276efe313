/*
 * Converts with localtime_s, which here takes the result first, then the time.
 */
#include "base/log.h"

namespace vx::log {

std::tm LocalTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace vx::log
