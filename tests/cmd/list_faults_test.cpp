// The listing under faults, through the binary: on one processor it reads in
// order; on two it reads pieces ahead on a second thread, or cannot start
// one. All three end alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/fault_env.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace vx::testing {
namespace {

class ListFaults : public TempDirTest {};

TEST_F(ListFaults, ReadFailuresEndAsInOrder) {
  // Entries of some 10 KiB: their payloads are read through, and pieces are
  // read ahead once the reader is a few pieces in.
  ArchiveBuilder b;
  for (int i = 0; i < 700; ++i) {
    b.File("f" + std::to_string(i)).Stored(std::string(9000 + 7 * static_cast<size_t>(i), 'x'));
  }
  b.End();
  b.WriteTo(P("a.var"));
  const size_t size = b.Bytes().size();
  ASSERT_GT(size, size_t{6} << 20);

  // Where reads of the archive fail: nowhere, at a piece's start, at the end
  // marker, and inside each of the pieces that may be read ahead.
  std::vector<size_t> where = {size + 1, size_t{4} << 20, size - 1};
  for (size_t piece = 9; piece * (256 << 10) < size; ++piece) where.push_back(piece * (256 << 10) + 1000);
  // Every read from there on fails, or only those of one bad stretch, which
  // the listing may seek over.
  for (size_t at : where) {
    for (std::string len : {"", "512"}) {
      auto env = [&](std::vector<std::string> more) {
        more.insert(more.end(), {"VXFAULT_PATH=/a.var", "VXFAULT_CALL=pread", "VXFAULT_AT=" + std::to_string(at),
                                 "VXFAULT_LEN=" + len});
        return Preloaded(more);
      };
      std::string what = std::to_string(at) + (len.empty() ? "" : " for " + len + " bytes");
      RunResult inOrder = RunProgram({"list", P("a.var")}, {.cpus = {0}, .env = env({})});
      RunResult ahead = RunProgram({"list", P("a.var")}, {.env = env({})});
      RunResult noThread = RunProgram({"list", P("a.var")}, {.env = env({"VXFAULT_THREADS=0"})});
      for (const RunResult* r : {&ahead, &noThread}) {
        EXPECT_EQ(r->status, inOrder.status) << what;
        EXPECT_EQ(r->out, inOrder.out) << what;
        EXPECT_EQ(StripLogPrefixes(r->err), StripLogPrefixes(inOrder.err)) << what;
      }
      if (at > size) {
        EXPECT_EQ(inOrder.status, 0) << inOrder.err;
      } else if (len.empty()) {
        EXPECT_EQ(inOrder.status, 1) << what;
        EXPECT_EQ(StripLogPrefixes(inOrder.err), "Error : List() read " + P("a.var") + ": input/output error\n")
            << what;
      }
    }
  }
}

}  // namespace
}  // namespace vx::testing
