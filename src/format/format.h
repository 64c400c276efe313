// The VArchive format: block types, entry kinds, compression codes, and the
// record of one entry. Integers in the archive are little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace vx::varchive {

// Block types.
inline constexpr uint8_t HeaderBloc = 0;
inline constexpr uint8_t DataBloc = 1;
inline constexpr uint8_t EofBloc = 9;

// Entry kinds.
inline constexpr uint8_t TypeReg = 0;
inline constexpr uint8_t TypeLink = 1;
inline constexpr uint8_t TypeSymlink = 2;
inline constexpr uint8_t TypeChar = 3;
inline constexpr uint8_t TypeBlock = 4;
inline constexpr uint8_t TypeDir = 5;
inline constexpr uint8_t TypeFifo = 6;

// Compression codes of data blocks.
inline constexpr int8_t GzipCompression = 0;
inline constexpr int8_t Lz4Compression = 1;
inline constexpr int8_t NoCompression = 9;
inline constexpr bool KnownCode(int8_t code) {
  return code == GzipCompression || code == Lz4Compression || code == NoCompression;
}

struct FileMeta {
  int64_t StCtime = 0;
  int64_t StMtime = 0;
  int64_t UID = 0;
  int64_t Gid = 0;
  int64_t StSize = 0;
  int64_t Mode = 0;
  std::string LinkDest;
};

// What an entry is made as. Every kind of entry but a directory and a
// symbolic link counts as a regular file.
enum class EntryKind : uint8_t { File, Dir, Link };

// The one place that decides: TypeDir, TypeSymlink, every other code.
EntryKind KindOf(uint8_t typ);
// "File", "Dir" or "Link".
const char* KindText(EntryKind kind);

struct FileSpec {
  FileMeta Meta;
  std::string Path;
  std::string Type;  // KindText(Kind)
  EntryKind Kind = EntryKind::File;
  // Where its first data block starts in the archive, when one follows and
  // the archive can be read anywhere (a regular file); -1 otherwise.
  int64_t DataAt = -1;
};

}  // namespace vx::varchive
