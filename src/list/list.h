// Listing: one line per entry of the archive, then the totals.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "format/reader.h"

namespace vx::varchive {

// How a listing writes an entry's path; nullptr writes it as stored.
using ShowPath = std::string (*)(std::string_view path);

// Writes "[DIR]", "[LINK]" or "[FILE]", a tab, a space and the path for each
// entry the reader yields, then the totals, and flushes `out`. The reader's
// error, or the output's, ends it.
Error List(VArchiveReader& reader, Writer& out, ShowPath show = nullptr);

}  // namespace vx::varchive
