#pragma once

#include <string>

#include "cli/command.h"

namespace vx::cmd {

// `list ARCHIVE`: lists the first positional argument.
extern cli::Command listCmd;

// Lists the archive on standard output, with control characters and invalid
// UTF-8 in paths shown as \xNN when that is a terminal; any failure ends the
// process with a fatal log line.
void list(const std::string& archive);

}  // namespace vx::cmd
