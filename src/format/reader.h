// The VArchive reader that callers hold: it hands out one FileSpec per header
// block and the data blocks after it, strictly forward. In order it is the
// block parser (format/parser.h); when told to, it reads a bounded stretch
// ahead of what it hands out (format/read_ahead.h). Both give the same
// results at the same steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "format/format.h"
#include "format/parser.h"
#include "format/source.h"

namespace vx::varchive {

class DecodePool;
class ReadAhead;

class VArchiveReader {
 public:
  // Reads the first block type. Yields null only when that read fails for a
  // reason other than the end of the source. The caller keeps `r` alive and
  // owns it; the reader never closes it.
  static std::unique_ptr<VArchiveReader> New(Source& r);
  ~VArchiveReader();

  // Passes over data blocks, then reads the next header. EndOfStream marks
  // the end of the archive; once there, every call returns it again. Where
  // the reader stands at neither a header nor the end, InvalidHeaderType().
  Result<FileSpec> Next() {
    if (readsAhead()) return aheadNext();
    auto res = parser.Next();
    nextBlocType = parser.Type();
    return res;
  }

  // Reads the data block at which the reader stands. Without an output its
  // payload is passed over; with one it is decoded into `writeto`. Returns
  // the count written. After an error the reader stands inside a block and
  // must not be used again.
  Result<int64_t> ReadBloc(Writer* writeto) {
    if (readsAhead()) return aheadReadBloc(writeto);
    auto res = parser.ReadBloc(writeto);
    nextBlocType = parser.Type();
    return res;
  }

  // Next for a listing: the entry's kind and path, valid until the next
  // read, without a FileSpec where it can.
  Error NextEntry(EntryKind& kind, std::string_view& path) {
    if (readsAhead()) return aheadNextEntry(kind, path);
    Error err = parser.NextEntry(kind, path);
    nextBlocType = parser.Type();
    return err;
  }

  // Reading ahead: the reader parses a bounded stretch of the archive ahead
  // of what it hands out, and has the compressed blocks of regular files in
  // it decoded by workers meanwhile. Next and ReadBloc give the same results
  // either way. Off unless turned on.
  void SetDecodeAhead(bool on) { aheadWanted = on; }
  // Reading ahead decodes with this pool instead of one started at the first
  // compressed block; for tests, which drive it. Stopped with the reading
  // ahead.
  void SetDecodePool(std::shared_ptr<DecodePool> pool);
  // Stops reading ahead and its workers; reads on without it.
  void StopDecodeAhead();
  // Turns reading ahead on or off unless the caller has said.
  void DecodeAheadByDefault(bool on) {
    if (!aheadWanted) aheadWanted = on;
  }

  // Reading a file through, a second thread reads its next piece meanwhile
  // (format/piece_ahead.h). For a listing, which reads nearly nothing but
  // pieces; off unless turned on.
  void ReadPiecesAhead(bool on) { parser.reader().ReadPiecesAhead(on); }

  // The source, for a caller that reads a stretch of it again elsewhere.
  Source& source() const { return parser.source(); }

  // Type byte of the block at which the reader stands (already consumed).
  // A failed read leaves it as it was.
  uint8_t nextBlocType = EofBloc;

 private:
  explicit VArchiveReader(Source& r);

  // In order, the common case, the steps are the parser's, inline.
  bool readsAhead() const { return ahead || aheadWanted.value_or(false); }
  // The steps of reading ahead, which is made on first use.
  Result<FileSpec> aheadNext();
  Result<int64_t> aheadReadBloc(Writer* writeto);
  Error aheadNextEntry(EntryKind& kind, std::string_view& path);
  ReadAhead& lookahead();
  // After a step of reading ahead: the type it stands at, and the end of
  // reading ahead when the step handed out an error met ahead.
  void settle();

  // Large, so that one read takes in many small entries, their short gaps
  // read through.
  static constexpr size_t kReaderBuffer = 256 << 10;
  BlockParser parser;
  std::optional<bool> aheadWanted;
  std::shared_ptr<DecodePool> givenPool;
  std::unique_ptr<ReadAhead> ahead;
};

inline std::unique_ptr<VArchiveReader> NewVArchiveReader(Source& r) { return VArchiveReader::New(r); }

}  // namespace vx::varchive
