// Extraction as the extract command runs it, for tests of the library: each
// outcome logged on standard error as the command logs it, and an error
// returned as the command would make it fatal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "extract/extract.h"
#include "format/reader.h"

namespace vx::testing {

using FatalHandler = std::function<void(std::string_view lead, const Error& err)>;

// Extracts; the error that ends it, or none. A fatal end goes to `fatal`, or
// without one writes the fatal line, which ends the process. A stop signal
// gives the error "interrupted".
Error ExtractLogged(varchive::VArchiveReader& reader, const std::string& dest,
                    const std::function<void(const std::string&)>& progress = {},
                    varchive::ExtractOptions opts = {}, const FatalHandler& fatal = nullptr);

}  // namespace vx::testing
