// What may be made ahead of the files still being finished: only what can
// be taken back and made again, and nothing whose fate shows in the log.
#include <gtest/gtest.h>

#include <cstdint>

#include "extract/ahead.h"

namespace vx::varchive {
namespace {

// Each row gives MayGoAhead a set of plain facts, with no disk or thread involved, and checks the
// order it answers. The skipped, blocked and first rows start from a small replayable file that
// may go ahead and change one fact, so that fact alone must turn the answer to Wait. A link waits
// even with nothing else against it.
TEST(MayGoAhead, OnlyWhatCanBeMadeAgain) {
  // 32768 bytes. The limit is inclusive: a file of 32768 goes ahead, and one of 32769 only if it
  // is replayable.
  constexpr int64_t kHeld = 32 << 10;
  struct Case {
    const char* name;
    AheadFacts facts;
    Order want;
  };
  auto file = [](int64_t size, bool replayable) {
    return AheadFacts{.kind = EntryKind::File, .rootThere = true, .size = size, .held = kHeld,
                      .replayable = replayable};
  };
  auto dir = [](bool late) { return AheadFacts{.kind = EntryKind::Dir, .rootThere = true, .late = late}; };
  AheadFacts skipped = file(10, true);
  skipped.skipped = true;
  AheadFacts blocked = file(10, true);
  blocked.blocked = true;
  AheadFacts first = file(10, true);
  first.rootThere = false;
  const Case cases[] = {
      {"a small file, held", file(10, false), Order::Ahead},
      {"a file of exactly what is held", file(kHeld, false), Order::Ahead},
      {"a file past what is held, from a pipe", file(kHeld + 1, false), Order::Wait},
      {"a file past what is held, read again from the archive", file(kHeld + 1, true), Order::Ahead},
      {"a directory", dir(false), Order::Ahead},
      {"a directory whose mode is set at the end", dir(true), Order::Wait},
      {"a link", AheadFacts{.kind = EntryKind::Link, .rootThere = true}, Order::Wait},
      {"an entry skipped, which logs", skipped, Order::Wait},
      {"a way that will fail, or no descriptor", blocked, Order::Wait},
      {"the first entry, which makes the destination", first, Order::Wait},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayGoAhead(c.facts), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vx::varchive
