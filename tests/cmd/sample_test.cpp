// The bundled sample archive through the built program, on every platform:
// the listing byte for byte (no "\r\n" on Windows), and the same files and
// directories when extracted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/archive_builder.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;

// The source directory macro has to be a string literal, because it is joined to the rest of the
// path at compile time.
const std::string kSample = UNVARCH_SOURCE_DIR "/examples/sample.var";

// Lines follow the archive's order, not a sorted one: sample/docs/empty.txt comes after the
// sample/bin entries. The link is counted separately from the 4 files.
const std::string kListing =
    "[DIR]\t sample\n"
    "[FILE]\t sample/README.txt\n"
    "[DIR]\t sample/docs\n"
    "[FILE]\t sample/docs/poem.txt\n"
    "[DIR]\t sample/bin\n"
    "[FILE]\t sample/bin/hello.sh\n"
    "[FILE]\t sample/docs/empty.txt\n"
    "[LINK]\t sample/latest.txt\n"
    "TOTAL :\n"
    "4\tFILES\n"
    "3\tDIRECTORIES\n"
    "1\tLINKS\n";

// Binary mode keeps "\r\n" visible on Windows, where text mode would turn it into "\n" and hide
// the difference. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class SampleArchive : public testing::TempDirTest {};

TEST_F(SampleArchive, ListingIsByteExactOnAPipeAndInAFile) {
  auto r = RunProgram({"list", kSample});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kListing);
  EXPECT_EQ(r.err, "");

  // The second run sends stdout straight to a file, so newline translation on that route would
  // show up too.
  auto f = RunProgram({"list", kSample}, {.stdoutPath = P("list.txt")});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(read(P("list.txt")), kListing);
}

TEST_F(SampleArchive, ExtractGivesItsFilesAndDirectories) {
  auto r = RunProgram({"extract", kSample, "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::set<std::string> dirs;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(Dir() / "out")) {
    // Generic form uses forward slashes on every platform, which the expected keys rely on.
    std::string rel = e.path().lexically_relative(Dir() / "out").generic_string();
    // This check has to come first, because is_directory and is_regular_file follow links and
    // would count sample/latest.txt by its target.
    if (e.is_symlink()) continue;  // links have tests of their own
    if (e.is_directory()) dirs.insert(rel);
    if (e.is_regular_file()) {
      files[rel] = read(e.path());
      // The epoch of file_clock depends on the implementation, so the time is converted to the
      // system clock before its whole seconds are compared.
      auto mtime = std::chrono::file_clock::to_sys(e.last_write_time());
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(mtime.time_since_epoch()).count(), 1700000000)
          << rel;
    }
  }
  // Comparing whole containers makes an extra entry fail the test just as a missing one does,
  // whatever order the iterator visits them in.
  EXPECT_EQ(dirs, (std::set<std::string>{"sample", "sample/bin", "sample/docs"}));
  EXPECT_EQ(files, testing::SampleFiles());
}

}  // namespace
}  // namespace vx
