// Many small files in a handful of directories: the case where system calls
// per entry, not bytes, decide the extraction's speed.
//
//   bench_small_files write ARCHIVE [FILES [DIRS]]   (default 10000 in 100)
//   bench_small_files extract ARCHIVE DEST/
//
// Count the calls with: strace -c -f bench_small_files extract small.var bench/out/
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/archive_builder.h"
#include "support/extract.h"
#include "format/reader.h"
#include "format/source.h"

namespace {

int writeArchive(const std::string& archive, int files, int dirs) {
  vx::testing::ArchiveBuilder b;
  std::string content(100, 'x');
  for (int d = 0; d < dirs; ++d) {
    std::string dir = "dir" + std::to_string(d);
    b.Dir(dir);
    for (int f = d; f < files; f += dirs) b.File(dir + "/file" + std::to_string(f)).Stored(content);
  }
  b.End().WriteTo(archive);
  return 0;
}

int extractArchive(const std::string& archive, const std::string& dest) {
  int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(archive.c_str());
    return 1;
  }
  vx::varchive::FdSource src(fd, archive);
  auto reader = vx::varchive::NewVArchiveReader(src);
  if (!reader) return 1;
  vx::Error err = vx::testing::ExtractLogged(*reader, dest, {});
  if (err) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc >= 3) {
    return writeArchive(argv[2], argc > 3 ? std::atoi(argv[3]) : 10000, argc > 4 ? std::atoi(argv[4]) : 100);
  }
  if (mode == "extract" && argc == 4) return extractArchive(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s write ARCHIVE [FILES [DIRS]] | extract ARCHIVE DEST/\n", argv[0]);
  return 2;
}
