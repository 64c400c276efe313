/*
 * Binds the platform's RunExecutable to the built binary, and strips dates from its log.
 */
#include "support/run.h"

#include <regex>

namespace vx::testing {

const std::string& Binary() {
  static const std::string path = UNVARCH_BINARY;
  return path;
}

RunResult RunProgram(const std::vector<std::string>& args, const RunOptions& opts) {
  return RunExecutable(Binary(), args, opts);
}

std::string StripLogPrefixes(const std::string& text) {
  // Not anchored, so a date in mid-line goes too.
  static const std::regex prefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  return std::regex_replace(text, prefix, "");
}

}  // namespace vx::testing
