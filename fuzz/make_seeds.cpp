// Writes the seed corpora of the fuzz targets from the test archive builder:
//   make_seeds OUTDIR   ->   OUTDIR/list/, OUTDIR/decode/, OUTDIR/extract/
// Archives seed the listing and the extraction; data block payloads, each
// behind the byte that picks its compression code, seed the decoding.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_builder.h"

namespace {

using namespace vx::testing;

// Turns two tables of named byte strings into files, one file per seed. main builds every seed in
// memory first, then hands each to put, which creates the corpus directory on demand and uses a
// builder holding only raw bytes as a plain file writer. Payload seeds go to one directory, while
// each archive seed is written twice, under the same name, for listing and for extraction. The
// content is the same on each run, as the text comes from a counter and not from random numbers.
void put(const std::string& dir, const std::string& name, const std::string& bytes) {
  mkdir(dir.c_str(), 0755);
  ArchiveBuilder().Raw(bytes).WriteTo(dir + "/" + name);
}

// Each line carries the offset at which it starts, so the text compresses well without being one
// exact repetition: the first line ends in 0 and is 22 bytes long, so the second ends in 22. The
// last line is cut to give exactly n bytes.
std::string text(size_t n) {
  std::string s;
  while (s.size() < n) s += "the quick brown fox " + std::to_string(s.size()) + "\n";
  s.resize(n);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  std::string out = argv[1];
  // This has to come before the first put, since mkdir creates one level only and put makes just
  // the subdirectory. An existing directory is fine, as the result is not looked at.
  mkdir(out.c_str(), 0755);
  std::string list = out + "/list", decode = out + "/decode", extract = out + "/extract";

  std::string poem = text(3000);
  // The decoding target takes the low seven bits of the first byte modulo 3 as the code; with the
  // top bit set, those bits divided by 3 give the output limit in units of 4096 bytes. So 0x83
  // gives 3 % 3 = 0, gzip, and a limit of 4096, which 9000 bytes of text exceed. The zero byte
  // needs the count constructor, as a plain literal would end at it and add nothing.
  std::vector<std::pair<std::string, std::string>> payloads = {
      // Code byte 0: gzip.
      {"gzip", std::string(1, '\0') + GzipMember(poem)},
      {"gzip-two", std::string(1, '\0') + GzipMember("first\n") + GzipMember("second\n")},
      {"gzip-header",
       std::string(1, '\0') + GzipMemberWith(poem, {.extra = "xy", .name = "a.txt", .comment = "c",
                                                    .hcrc = HeaderCrc::Whole})},
      {"gzip-stored", std::string(1, '\0') + GzipMemberWith(poem, {}, 0)},
      // Code byte 1: LZ4.
      {"lz4", std::string(1, '\1') + Lz4Frame(poem)},
      {"lz4-checks", std::string(1, '\1') + Lz4FrameWith(text(70000), {.blockSizeId = 4, .linked = true,
                                                                        .blockChecksum = true,
                                                                        .contentChecksum = true,
                                                                        .contentSize = true})},
      {"lz4-skippable", std::string(1, '\1') + Lz4Skippable("skip") + Lz4Frame("framed\n")},
      {"lz4-unclosed", std::string(1, '\1') + Lz4FrameWith(poem, {.declaredSize = 5})},
      {"lz4-legacy", std::string(1, '\1') + Lz4LegacyFrame(poem, 1000)},
      {"lz4-legacy-twice", std::string(1, '\1') + Lz4LegacyFrame("one\n") + Le32(kLz4LegacyMagic) +
                               Lz4LegacyBlock("two\n")},
      // Code byte 2: stored; with the top bit set the output refuses writes.
      {"stored", std::string(1, '\2') + poem},
      {"gzip-refused", std::string(1, '\x83') + GzipMember(text(9000))},
  };
  for (const auto& [name, bytes] : payloads) put(decode, name, bytes);

  // Entry order matters here: l comes before l/x and f before f/g, so that the later path meets a
  // symlink or a file where its parent should be. The planted seed instead names up and victim,
  // the links the extraction target puts into its destination beforehand. The path with a zero
  // byte is given its length, 8, or it would stop after nul.
  std::vector<std::pair<std::string, std::string>> archives = {
      {"empty", ""},
      {"worked-example", WorkedExample()},
      {"sample", SampleArchive()},
      {"codes", ArchiveBuilder()
                    .File("mixed.bin")
                    .Gzip("gzip part\n")
                    .Stored("stored part\n")
                    .Lz4("lz4 part\n")
                    .Data(1, Lz4LegacyFrame("legacy part\n"))
                    .End()
                    .Bytes()},
      {"dotdot", ArchiveBuilder()
                     .File("../x")
                     .Stored("x")
                     .File("a/../../x")
                     .File("a/../b")
                     .Stored("b")
                     .Dir("./c/./d/..", 0700)
                     .File("/abs")
                     .End()
                     .Bytes()},
      {"links", ArchiveBuilder()
                    .Symlink("l", "..")
                    .File("l/x")
                    .Stored("through")
                    .File("n/../l/y")
                    .File("a/../l")
                    .Symlink("m", "/tmp")
                    .Dir("m/sub")
                    .End()
                    .Bytes()},
      {"planted", ArchiveBuilder()
                      .File("up/victim")
                      .Stored("overwritten")
                      .File("victim")
                      .Stored("overwritten")
                      .Dir("up/dir/new")
                      .Symlink("up/new", "x")
                      .Symlink("victim", "elsewhere")
                      .End()
                      .Bytes()},
      {"kinds", ArchiveBuilder()
                    .Header({.kind = 1, .path = "hard"})
                    .Header({.kind = 6, .path = "fifo", .mode = 0x800000 | 0x400000 | 0x100000 | 0777})
                    .Header({.kind = 200, .path = std::string("nul\0byte", 8), .mtime = -1})
                    .Header({.kind = 5, .path = "dir/", .mode = 0})
                    .File("dir/file", 0)
                    .End()
                    .Bytes()},
      {"parent-is-file", ArchiveBuilder().File("f").Stored("f").File("f/g").End().Bytes()},
  };
  for (const auto& [name, bytes] : archives) {
    put(list, name, bytes);
    put(extract, name, bytes);
  }
  return 0;
}
