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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "format/format.h"
#include "format/source.h"

namespace vx::varchive {

class DecodePool;
struct Decoders;

// What ReadHeader fails with where the reader stands at neither a header
// nor the end; nothing is consumed, and nextBlocType keeps the type found.
// Text "invalid header bloc type".
const Error& InvalidHeaderType();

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
  // either way. Off unless turned on.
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

  // Next for a listing: the entry's kind and path, valid until the next
  // read, without a FileSpec where it can.
  Error NextEntry(EntryKind& kind, std::string_view& path);

  // Stops reading ahead and its workers; reads on without it.
  void StopDecodeAhead();
  // Turns reading ahead on or off unless the caller has said.
  void DecodeAheadByDefault(bool on) {
    if (!aheadWanted) aheadWanted = on;
  }

  // The source, for a caller that reads a stretch of it again elsewhere.
  Source& source() const { return reader.source(); }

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
  // Whether n bytes are in the buffer, or came without waiting.
  bool arrived(const Ahead& a, size_t n);
  // The bytes the header in the buffer needs, with the type after it, as
  // far as the buffer tells.
  size_t headerNeeds() const;
  // Sets up the job that holds the last item's payload; false when the
  // bounds leave no room for it now.
  bool holdPayload(Ahead& a);
  // Reads the last item's held payload as far as it came (all of it when
  // `waits`), and submits it once whole; false until then.
  bool readHeld(Ahead& a, bool waits);
  Result<int64_t> takeBloc(Ahead& a, Writer* writeto);

  // Large, so that one read takes in many small entries, their short gaps
  // read through.
  static constexpr size_t kReaderBuffer = 256 << 10;
  BufferedReader reader;
  std::unique_ptr<Decoders> decoders;  // this thread's
  std::optional<bool> aheadWanted;
  std::shared_ptr<DecodePool> givenPool;
  std::unique_ptr<Ahead> ahead;
  // What NextEntry's path points to when not into the read buffer.
  std::string pathStore_, linkStore_;
  FileSpec held_;
};

inline std::unique_ptr<VArchiveReader> NewVArchiveReader(Source& r) { return VArchiveReader::New(r); }

}  // namespace vx::varchive
