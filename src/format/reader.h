// The VArchive reader: walks an archive's blocks strictly forward and hands
// out one FileSpec per header block; when told to, it reads a bounded
// stretch ahead of what it hands out (see SetDecodeAhead).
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
#include "format/source.h"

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
  std::string Typ;  // never set by the reader
  std::string LinkDest;
};

class DecodePool;
struct Decoders;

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
  // EofBloc. Another failure leaves nextBlocType as it was. Not while
  // reading ahead.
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

  // Reading ahead: the reader parses a bounded stretch of the archive ahead
  // of what it hands out, and has the compressed blocks of regular files in
  // it decoded by workers meanwhile. Next and ReadBloc give the same results
  // either way. Unless told otherwise, Extract turns it on where a second
  // processor is there, and stops the workers before it returns; List does
  // not turn it on.
  void SetDecodeAhead(bool on) { aheadWanted = on; }
  // Reading ahead decodes with this pool instead of one started at the first
  // compressed block; for tests, which drive it. Stopped with the reading
  // ahead.
  void SetDecodePool(std::shared_ptr<DecodePool> pool);
  // Bounds of reading ahead, whatever the archive claims: compressed blocks
  // submitted and not yet taken, and memory held (payloads, their decoded
  // content, header strings).
  static constexpr size_t kAheadJobs = 16;
  static constexpr size_t kAheadBytes = size_t{5} << 20;
  // Stored payloads from this size on move inside the kernel into a file;
  // smaller ones are cheaper to take from the read buffer.
  static constexpr uint32_t kCopyInKernel = 64 << 10;

  // Finishing small files on a second thread (finisher.h). Unless told
  // otherwise, Extract does where a second processor is there and the
  // platform finishes a file through its handle. Extract gives the same
  // results either way.
  void SetFinishAhead(bool on) { finishWanted = on; }
  // For tests, which pace the two threads: called before a file is queued,
  // and on the finisher's thread before it finishes a batch of them.
  struct FinishHooks {
    std::function<void()> beforePost;
    std::function<void()> beforeBatch;
  };
  void SetFinishHooks(FinishHooks hooks) { finishHooks = std::move(hooks); }
  // Bounds of the files waiting for the finisher: how many (each holds its
  // file open), and the content held. A file whose content is larger than
  // kHeldAtMost is written on the extraction's thread. Stored payloads are
  // left to the finisher to copy while it has less than kCopyBacklog to.
  static constexpr size_t kFinishFiles = 64;
  static constexpr size_t kFinishBytes = size_t{2} << 20;
  static constexpr size_t kHeldAtMost = 32 << 10;
  static constexpr uint64_t kCopyBacklog = uint64_t{8} << 20;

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
  struct Ahead;  // the look-ahead, in reader.cpp

  explicit VArchiveReader(Source& r);

  // A header as it lies in the archive. Its strings point into the read
  // buffer when the header was whole there, else into the stores that
  // parseView was given; either way valid until the next read.
  struct HeaderView {
    uint8_t kind = 0;
    std::string_view path;
    unsigned char fixed[40];  // mode, size, uid, gid, mtime, ctime
    std::string_view link;
  };

  // One type byte into `type`, as ReadNextBlocType.
  Error readType(uint8_t& type);
  // The header at which the source stands, then the type after it into
  // `type`.
  Result<FileSpec> parseHeader(uint8_t& type);
  Error parseView(uint8_t& type, HeaderView& h, std::string& pathStore, std::string& linkStore);
  // parseView's common case, in place: false, with nothing read, when the
  // header and the type after it are not all in the buffer.
  bool parseBuffered(uint8_t& type, HeaderView& h);
  // Passes over the data blocks at which the reader stands, as Next does.
  Error passBlocs();
  // Next for List: the entry's kind and path, valid until the next read,
  // without a FileSpec unless reading ahead.
  Error nextEntry(EntryKind& kind, std::string_view& path);
  // The string at which the source stands, into `s`.
  Error readString(std::string& s);
  // Exact read of a field inside a block: the end of the source there is
  // always a cut archive, never its normal end.
  Error readField(void* dst, size_t n);
  // Passes over n bytes inside a block, seeking where the source can.
  Error passField(uint64_t n);
  Error readBlocHead(int8_t& code, uint32_t& length);
  // A data block's payload from the source (decoded into `writeto`, or
  // passed over without one), then the next type.
  Result<int64_t> readBlocRest(int8_t code, uint32_t length, Writer* writeto);
  Error readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written);
  Error copyInKernel(uint32_t& length, Writer& out, int64_t& written);

  // The look-ahead when reading ahead is on, made on first use.
  Ahead* lookahead();
  // Parses ahead as far as the look-ahead's bounds allow.
  void fillAhead(Ahead& a);
  Result<int64_t> takeBloc(Ahead& a, Writer* writeto);
  // Drops the look-ahead, stops its workers and reads on without it.
  void stopAhead();

  // Large, so that one read takes in many small entries, their short gaps
  // read through.
  static constexpr size_t kReaderBuffer = 256 << 10;
  BufferedReader reader;
  std::unique_ptr<Decoders> decoders;  // this thread's
  std::optional<bool> aheadWanted;
  std::optional<bool> finishWanted;
  FinishHooks finishHooks;
  std::shared_ptr<DecodePool> givenPool;
  std::unique_ptr<Ahead> ahead;
  // What nextEntry's path points to when not into the read buffer.
  std::string pathStore_, linkStore_;
  FileSpec held_;
};

inline std::unique_ptr<VArchiveReader> NewVArchiveReader(Source& r) { return VArchiveReader::New(r); }

}  // namespace vx::varchive
