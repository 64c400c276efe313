// Writes VArchive byte streams for tests: well-formed blocks through the
// typed calls, anything malformed through Raw and the field writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  size_t Size() const { return bytes_.size(); }
  // Writes the stream to a file; aborts the test binary on failure.
  void WriteTo(const std::string& path) const;

 private:
  std::string bytes_;
};

// One gzip member of `content` (zlib, level 6).
std::string GzipMember(std::string_view content);
// One LZ4 frame of `content` (liblz4 frame API, default preferences).
std::string Lz4Frame(std::string_view content);

// The 118-byte example archive: directory d (0755), file d/a.txt (0644)
// holding "hi\n" in one stored block, end marker.
std::string WorkedExample();

}  // namespace vx::testing
