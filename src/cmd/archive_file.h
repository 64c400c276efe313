#pragma once

#include <string>

#include "varchive/source.h"

namespace vx::cmd {

// Opens the archive for reading only; it stays open until the process ends.
// A failure ends the process with "varch: error : open NAME: reason".
varchive::Source& OpenArchive(const std::string& archive);

}  // namespace vx::cmd
