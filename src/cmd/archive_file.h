#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::cmd {

// Opens the archive for reading only, for the caller to hold while it reads.
// A failure ends the process with "varch: error : open NAME: reason".
std::unique_ptr<varchive::Source> OpenArchive(const std::string& archive);

// The line before the fatal line of a reader that met a block type where a
// header was due: the type it found.
void LogBadHeader(const varchive::VArchiveReader& reader, const Error& err);

// Completes the archive argument with file names; words after it complete
// to nothing, since they are ignored.
cli::Completions CompleteArchive(cli::Command&, const std::vector<std::string>& args, const std::string&);

}  // namespace vx::cmd
