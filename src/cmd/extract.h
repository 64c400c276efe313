#pragma once

#include <string>

#include "cli/command.h"
#include "disk/writer.h"

namespace vx::cmd {

// `extract ARCHIVE [--path DIR]`: extracts the first positional argument.
extern cli::Command extractCmd;

// Extracts the archive below `path`; any failure ends the process with a
// fatal log line.
void extract(const std::string& archive, const std::string& path);

// The prefix that entry paths are joined to, by the platform's rules: on
// POSIX `path` and "/", or "./" for an empty path, which must never mean the
// root directory; on Windows "C:" stays as it is (that drive's current
// folder).
std::string DestPrefix(const std::string& path);

// The log line of an entry's outcome: what failed or was skipped, at `path`.
void LogOutcome(const varchive::Outcome& o, std::string_view path);

}  // namespace vx::cmd
