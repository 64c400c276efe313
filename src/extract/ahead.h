// Whether an entry may be made ahead of the files still being finished on
// the second thread. The one place that decides it, from what placing the
// entry found: everything else only asks.
//
// Work done ahead is speculative. Should a file before it fail, it is taken
// back and made again in archive order, so that the run ends as the
// in-order run would. So only what can be taken back and made again goes
// ahead, and nothing whose fate is told in the log.
#pragma once

#include <cstdint>

#include "format/format.h"

namespace vx::varchive {

struct AheadFacts {
  EntryKind kind = EntryKind::File;
  bool skipped = false;    // outside the destination or through a link: it logs
  bool rootThere = false;  // the destination exists
  bool blocked = false;    // its way met something that will fail, or no descriptor
  bool late = false;       // a directory whose mode is set at the end
  // A file's content as far as known: its declared size, or what it has
  // grown to; and the most that is held in memory for one file.
  int64_t size = 0;
  int64_t held = 0;
  bool replayable = false;  // the archive can be read again (a regular file)
};

enum class Order { Ahead, Wait };

Order MayGoAhead(const AheadFacts& f);

}  // namespace vx::varchive
