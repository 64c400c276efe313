#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "format/source.h"

namespace vx::cmd {

// Opens the archive for reading only, for the caller to hold while it reads.
// A failure ends the process with "varch: error : open NAME: reason".
std::unique_ptr<varchive::Source> OpenArchive(const std::string& archive);

// Completes the archive argument with file names; words after it complete
// to nothing, since they are ignored.
cli::Completions CompleteArchive(cli::Command&, const std::vector<std::string>& args, const std::string&);

}  // namespace vx::cmd
