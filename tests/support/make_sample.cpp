// Writes the bundled sample archive: make_sample OUT.var
#include <cstdio>

#include "support/archive_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUT.var\n");
    return 2;
  }
  vx::testing::ArchiveBuilder().Raw(vx::testing::SampleArchive()).WriteTo(argv[1]);
  return 0;
}
