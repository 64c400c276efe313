// Reading ahead: a bounded stretch of the archive parsed ahead of what is
// handed out, with the compressed blocks of regular files in it decoded by
// workers meanwhile. It hands out the same results as the parser in order,
// at the same steps, errors included.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "decode/decode.h"
#include "format/format.h"
#include "format/parser.h"
#include "format/payload.h"

namespace vx::varchive {

class DecodePool;
struct DecodeJob;

class ReadAhead {
 public:
  // Bounds, whatever the archive claims: compressed blocks submitted and not
  // yet taken, memory held (payloads, their decoded content, header
  // strings), and items parsed ahead, so that a run of empty entries is not
  // read on and on.
  static constexpr size_t kJobs = 16;
  static constexpr size_t kBytes = size_t{5} << 20;
  static constexpr size_t kItems = 64;
  // The largest payload held to be decoded ahead. No larger than the pieces
  // in which the parser's own decoding takes a payload from a file, so that
  // it too reads such a payload whole before decoding any of it: a read error
  // met ahead then comes at the same point.
  static constexpr uint32_t kHeldPayload = StreamInput::kPiece;

  // Reads ahead of `parser`, which stands at a block, not inside one, and
  // which it alone drives from now on. Decodes with `pool`; without one, one
  // is started at the first compressed block worth it.
  ReadAhead(BlockParser& parser, std::shared_ptr<DecodePool> pool);
  ~ReadAhead();

  // As the parser's, in order.
  Result<FileSpec> Next();
  Result<int64_t> ReadBloc(Writer* out);
  Error NextEntry(EntryKind& kind, std::string_view& path);
  // The type byte of the block at which the caller stands.
  uint8_t Type() const { return type_; }

  // An error parsed ahead was handed out: the parser stands somewhere ahead
  // of it, and reading ahead is over.
  bool Failed() const { return failed_; }
  // Stops the pool's workers; what they were doing is dropped.
  void Stop();

 private:
  // A header, or a data block.
  struct Item {
    bool header = false;
    Result<FileSpec> spec;  // a header, or the error that parsing it met
    int8_t code = 0;
    uint32_t length = 0;
    // Its payload is still in the source, where the parser stands: decoded
    // or passed from there when the caller comes to it. Once held, the type
    // after it may still wait to be read.
    bool pending = false;
    bool typePending = false;
    size_t out = 0;  // the output its job gets
    // A compressed payload of a regular file, small enough to hold.
    bool holdable = false;
    std::shared_ptr<DecodeJob> job;  // the payload held
    bool submitted = false;
    Error err;    // met before the content: the block's result
    Error after;  // met reading the type after it
    uint8_t nextType = EofBloc;
    size_t bytes = 0;  // memory held
  };

  // Parses ahead as far as the bounds allow.
  void fill();
  // Sets up the job that holds the last item's payload; false when the
  // bounds leave no room for it now.
  bool holdPayload(Item& last);
  // The last item's payload held as far as it came (all of it when
  // `wait`), and submitted once whole; false until then.
  bool readHeld(Item& last, bool wait);
  // The next item, once parsing ahead went as far as it may.
  std::optional<Item> take();
  void fail() { failed_ = true; }

  BlockParser& parser_;
  uint8_t type_;
  std::deque<Item> items_;
  // Parsing ahead waits: the last item's payload is still in the source, or
  // an error ended it.
  bool blocked_ = false;
  // The source may wait for input (a pipe): nothing after the first item
  // waits, so that what was read is handed out and made meanwhile.
  bool canWait_;
  bool inFile_ = false;    // the last header parsed is of a regular file
  int64_t fileSize_ = 0;  // and the size it declares
  size_t jobs_ = 0;
  size_t bytes_ = 0;
  bool poolTried_;
  std::shared_ptr<DecodePool> pool_;
  bool failed_ = false;
  FileSpec held_;  // what NextEntry's path points into
};

}  // namespace vx::varchive
