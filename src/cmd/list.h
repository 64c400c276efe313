#pragma once

#include <string>

namespace vx::cmd {

// Lists the archive on standard output; any failure ends the process with a
// fatal log line.
void list(const std::string& archive);

}  // namespace vx::cmd
