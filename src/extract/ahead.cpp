#include "extract/ahead.h"

namespace vx::varchive {

Order MayGoAhead(const AheadFacts& f) {
  // Each of these logs a line or makes what cannot be taken back (the
  // destination, a mode set at the end): their place in the order shows.
  if (f.skipped || f.blocked || !f.rootThere) return Order::Wait;
  switch (f.kind) {
    case EntryKind::Link:
      return Order::Wait;
    case EntryKind::Dir:
      return f.late ? Order::Wait : Order::Ahead;
    case EntryKind::File:
      break;
  }
  // Content written straight to the file is no longer held: made again, it
  // has to be read again from the archive.
  return f.size <= f.held || f.replayable ? Order::Ahead : Order::Wait;
}

}  // namespace vx::varchive
