// The VArchive reader: walks an archive's blocks strictly forward, one block
// of look-ahead at a time, and hands out one FileSpec per header block.
//
// Stream: blocks, each led by a one-byte type. A header (0) describes one
// entry; data blocks (1) carry the content of the regular file before them;
// the end marker (9), or the end of the stream where a block type is
// expected, closes the archive. Integers are little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "varchive/source.h"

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

struct FileMeta {
  int64_t StCtime = 0;
  int64_t StMtime = 0;
  int64_t UID = 0;
  int64_t Gid = 0;
  int64_t StSize = 0;
  int64_t Mode = 0;
  std::string Typ;  // never set by the reader
  std::string LinkDest;
};

// Where a data block's payload lies in the source, and how it is coded.
struct BlocAt {
  int8_t code = NoCompression;
  uint64_t at = 0;  // offset of the payload's first byte
  uint32_t length = 0;
};

class DecodeAhead;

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
};

// Writes the fatal line "LEAD ERROR" (no space between) and ends the process.
void WriteFatalLine(std::string_view lead, const Error& err);

class VArchiveReader {
 public:
  // Reads the first block type. Yields null only when that read fails for a
  // reason other than the end of the source. The caller keeps `r` alive and
  // owns it; the reader never closes it.
  static std::unique_ptr<VArchiveReader> New(Source& r);
  ~VArchiveReader();

  // Reads one type byte into nextBlocType; the end of the source gives
  // EofBloc. Another failure leaves nextBlocType as it was.
  Error ReadNextBlocType();

  // Reads the header block at which the reader stands, then the next type.
  Result<FileSpec> ReadHeader();

  // Passes over data blocks, then reads the next header. EndOfStream marks
  // the end of the archive; once there, every call returns it again.
  Result<FileSpec> Next();

  // Reads the data block at which the reader stands. Without an output its
  // payload is passed over; with one it is decoded into `writeto`. Returns
  // the count written. After an error the reader stands inside a block and
  // must not be used again.
  Result<int64_t> ReadBloc(Writer* writeto);

  // Passes over the data block at which the reader stands, telling where its
  // payload lies; only for a source that knows its offset.
  Result<BlocAt> PassBloc();
  // Passes over the header block at which the reader stands without keeping
  // its strings, telling the entry's kind.
  Result<uint8_t> PassHeader();
  // The source offset of the next byte the reader takes, when it knows.
  std::optional<uint64_t> Offset() const { return reader.Offset(); }

  // Lets ReadBloc take the content of compressed blocks decoded ahead on a
  // second thread, when the source can be read from one (a regular file).
  // The output is the same either way; on by default during Extract where a
  // second processor is there.
  void SetDecodeAhead(bool on) { aheadWanted = on; }

  // How List writes an entry's path; nullptr writes it as stored.
  using ShowPath = std::string (*)(std::string_view path);

  // Writes one line per entry and the totals to `out`, then flushes it.
  Error List(Writer& out, ShowPath show = nullptr);

  // Recreates the archive below destPath (a prefix, normally ending with
  // "/"), calling cbProgress with each entry's joined path first.
  //
  // Logged on standard error, and the extraction goes on: an entry outside
  // the destination or through a symbolic link, and a directory, link or
  // regular file that cannot be created (its data blocks are passed over).
  // Logged and returned, ending the extraction: a data block that fails,
  // and a file that cannot be closed or given its mode or times. Any other
  // error of the reader is returned without a line. Ends the process: the
  // parents of a regular file that cannot be created; `fatal` writes that
  // line. Should it return (a harness running many extractions in one
  // process), Extract returns the error.
  using FatalLine = std::function<void(std::string_view lead, const Error& err)>;
  Error Extract(const std::string& destPath, const std::function<void(const std::string&)>& cbProgress,
                const FatalLine& fatal = WriteFatalLine);

  // Type byte of the block at which the reader stands (already consumed).
  uint8_t nextBlocType = EofBloc;

 private:
  explicit VArchiveReader(Source& r);

  Result<std::string> readString();
  Error passString();
  // Exact read of a field inside a block: the end of the source there is
  // always a cut archive, never its normal end.
  Error readField(void* dst, size_t n);
  // Passes over n bytes inside a block, seeking where the source can.
  Error passField(uint64_t n);
  Error readBlocHead(int8_t& code, uint32_t& length);
  bool useAhead();
  Error readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written);

  // Large, so that one read takes in many small entries, their short gaps
  // read through.
  static constexpr size_t kReaderBuffer = 256 << 10;
  BufferedReader reader;
  std::optional<bool> aheadWanted;
  std::unique_ptr<DecodeAhead> ahead;
};

inline std::unique_ptr<VArchiveReader> NewVArchiveReader(Source& r) { return VArchiveReader::New(r); }

}  // namespace vx::varchive
