#pragma once

#include <string>

#include "cli/command.h"
#include "varchive/source.h"

namespace vx::cmd {

// Opens the archive for reading only; it stays open until the process ends.
// A failure ends the process with "varch: error : open NAME: reason".
varchive::Source& OpenArchive(const std::string& archive);

// Completes the archive argument with file names; words after it complete
// to nothing, since they are ignored.
cli::Completions CompleteArchive(cli::Command&, const std::vector<std::string>& args, const std::string&);

}  // namespace vx::cmd
