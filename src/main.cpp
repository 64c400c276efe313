#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/args.h"
#include "base/interrupt.h"
#include "base/io.h"
#include "base/log.h"
#include "base/std_streams.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // A deep path's parts (up to a few hundred KiB) come and go for every
  // entry: left to itself the C library maps and unmaps them, or hands the
  // top of the heap back, and faults the pages in again each time. What is
  // kept free is never more than the peak already reached.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
  if (vx::Error err = vx::OpenClosedStandardStreams()) vx::log::Fatal({err});
  vx::IgnoreFileSizeSignal();
  vx::cmd::BuildCommandTree();
  vx::Error err = vx::cmd::Execute(vx::Args(argc, argv));
  vx::FlushStdoutQuietly();
  return err ? 1 : 0;
}
