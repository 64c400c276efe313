// Writes the bundled sample archive: make_sample OUT.var
#include <cstdio>
#include <string>

#include "support/archive_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUT.var\n");
    return 2;
  }
  using vx::testing::ArchiveBuilder;
  std::string readme =
      "This is the sample archive of unvarch.\n"
      "List it with:    vxstore list examples/sample.var\n"
      "Extract it with: vxstore extract examples/sample.var -p out\n";
  std::string poem;
  for (int i = 1; i <= 40; ++i) {
    poem += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  }
  std::string script = "#!/bin/sh\necho \"hello from the sample archive\"\n";

  ArchiveBuilder b;
  b.Dir("sample", 0755)
      .File("sample/README.txt", 0644, static_cast<int64_t>(readme.size()))
      .Stored(readme)
      .Dir("sample/docs", 0755)
      .File("sample/docs/poem.txt", 0644, static_cast<int64_t>(poem.size()))
      .Gzip(poem.substr(0, poem.size() / 2))
      .Lz4(poem.substr(poem.size() / 2))
      .Dir("sample/bin", 0755)
      .File("sample/bin/hello.sh", 0755, static_cast<int64_t>(script.size()))
      .Lz4(script)
      .File("sample/docs/empty.txt", 0600)
      .Symlink("sample/latest.txt", "docs/poem.txt")
      .End();
  b.WriteTo(argv[1]);
  return 0;
}
