// Writes VArchive byte streams for tests: well-formed blocks through the
// typed calls, anything malformed through Raw and the field writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx::testing {

struct EntryFields {
  uint8_t kind = 0;
  std::string path;
  int64_t mode = 0644;
  int64_t size = 0;
  int32_t uid = 1000;
  int32_t gid = 1000;
  int64_t mtime = 1700000000;
  int64_t ctime = 1700000000;
  std::string link;
};

class ArchiveBuilder {
 public:
  ArchiveBuilder() = default;
  // Streams everything from here on to the file at `path` instead of keeping
  // it, for archives larger than memory; Bytes() then holds only what is not
  // written yet. Aborts the test binary when the file cannot be written.
  explicit ArchiveBuilder(const std::string& path);
  // Writes out what is pending and closes the file of a streaming builder.
  void Finish();
  // A header block with every field as given.
  ArchiveBuilder& Header(const EntryFields& e);
  ArchiveBuilder& Dir(std::string path, int64_t mode = 0755);
  // A regular file header; its content follows as data blocks.
  ArchiveBuilder& File(std::string path, int64_t mode = 0644, int64_t size = 0);
  ArchiveBuilder& Symlink(std::string path, std::string target);

  // A data block with the payload as given, and a declared length that may lie.
  ArchiveBuilder& Data(int8_t code, std::string_view payload);
  ArchiveBuilder& DataWithLength(int8_t code, uint32_t length, std::string_view payload);
  ArchiveBuilder& Stored(std::string_view content) { return Data(9, content); }
  ArchiveBuilder& Gzip(std::string_view content);
  ArchiveBuilder& Lz4(std::string_view content);

  ArchiveBuilder& End();

  // Field writers for hand-made blocks.
  ArchiveBuilder& U8(uint8_t v);
  ArchiveBuilder& I32(int32_t v);
  ArchiveBuilder& U32(uint32_t v);
  ArchiveBuilder& I64(int64_t v);
  ArchiveBuilder& Str(std::string_view s);  // length and bytes
  ArchiveBuilder& Raw(std::string_view bytes);

  const std::string& Bytes() const { return bytes_; }
  // Bytes made so far, streamed ones included.
  uint64_t Size() const { return streamed_ + bytes_.size(); }
  // Where each block of the typed calls (Header and the calls over it,
  // DataWithLength and those over it, End) starts: the offsets at which the
  // stream may end as a complete archive, besides its full size.
  const std::vector<size_t>& BlockStarts() const { return blockStarts_; }
  // Writes the stream to a file; aborts the test binary on failure.
  void WriteTo(const std::string& path) const;

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Hands what is pending to the file once enough has gathered.
  void spill(bool all = false);

  std::string bytes_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  uint64_t streamed_ = 0;
  std::vector<size_t> blockStarts_;
};

// One gzip member of `content` (zlib, level 6).
std::string GzipMember(std::string_view content);
// A gzip member whose CRC-32 is wrong: its data decodes, then it fails.
std::string WithBadCrc(std::string gzipMember);
// One LZ4 frame of `content` (liblz4 frame API, default preferences).
std::string Lz4Frame(std::string_view content);

// Payload makers for the decoders' edge cases.

// v as 4 little-endian bytes.
std::string Le32(uint32_t v);

// n bytes that no compressor shrinks, the same every time.
std::string Noise(size_t n);

enum class HeaderCrc { None, Whole, FirstTenBytes };

// Optional parts of a gzip member header; an empty text leaves its field out.
struct GzipHeader {
  std::string extra;
  std::string name;  // written with its terminating zero
  std::string comment;
  HeaderCrc hcrc = HeaderCrc::None;  // Whole is the correct one
  uint8_t moreFlags = 0;             // ORed into FLG, e.g. reserved bits
};
// One gzip member with a hand-made header: zlib's raw deflate at `level`,
// then the CRC-32 and ISIZE trailer.
std::string GzipMemberWith(std::string_view content, const GzipHeader& h, int level = 6);

struct Lz4Prefs {
  unsigned blockSizeId = 4;  // 4 to 7: 64 KiB to 4 MiB
  bool linked = false;
  bool blockChecksum = false;
  bool contentChecksum = false;
  bool contentSize = false;      // declare the true content size
  int64_t declaredSize = -1;     // declare this size instead; no content checksum then
};
// One LZ4 frame of `content` through liblz4's frame API.
std::string Lz4FrameWith(std::string_view content, const Lz4Prefs& p);
// A skippable frame (magic 184D2A5n) carrying `bytes`.
std::string Lz4Skippable(std::string_view bytes, uint8_t n = 0);
inline constexpr uint32_t kLz4LegacyMagic = 0x184c2102;
// One legacy block: its size, then LZ4_compress_default's output.
std::string Lz4LegacyBlock(std::string_view content);
// The legacy magic, then `content` in blocks of at most blockSize bytes.
std::string Lz4LegacyFrame(std::string_view content, size_t blockSize = 8 << 20);

// The 118-byte example archive: directory d (0755), file d/a.txt (0644)
// holding "hi\n" in one stored block, end marker.
std::string WorkedExample();

// The bundled sample archive (examples/sample.var): directories, files in
// stored, gzip and LZ4 blocks, an empty file and a symbolic link.
std::string SampleArchive();
// Its regular files by path, with their content.
std::map<std::string, std::string> SampleFiles();

// A small archive with one entry of each kind and a data block of each code
// (gzip, LZ4 frame, LZ4 legacy, stored), a few hundred bytes: for loops over
// every offset.
ArchiveBuilder SmallArchive();

}  // namespace vx::testing
