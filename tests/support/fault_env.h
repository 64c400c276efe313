// The environment that preloads the fault library (support/fault_shim.c)
// with the given settings, for the tests built with FAULT_SHIM, its path.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace vx::testing {

inline std::vector<std::string> Preloaded(std::vector<std::string> vars) {
  vars.push_back("LD_PRELOAD=" FAULT_SHIM);
  // The sanitizer's runtime must come first unless told otherwise.
  const char* asan = std::getenv("ASAN_OPTIONS");
  vars.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan ? std::string(asan) + ":" : "") +
                 "verify_asan_link_order=0");
  return vars;
}

}  // namespace vx::testing
