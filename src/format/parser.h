// The VArchive block parser: one stage machine over a buffered source, which
// walks the blocks strictly forward, in order.
//
// Stream: blocks, each led by a one-byte type. A header (0) describes one
// entry; data blocks (1) carry the content of the regular file before them;
// the end marker (9), or the end of the stream where a block type is
// expected, closes the archive. Integers are little-endian.
//
// Stages: type byte → header fields → type byte …, and type byte → block
// head → payload → type byte …. A header or block head that lies whole in
// the read buffer is parsed in place; any other is parsed field by field as
// its bytes come, and a step told not to wait stops where the bytes run out
// and resumes there on the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "format/format.h"
#include "format/source.h"

namespace vx::varchive {

class PageBuffer;
struct Decoders;

// What a header is asked for with where the parser stands at neither a
// header nor the end; nothing is consumed, and the type found is kept.
// Text "invalid header bloc type".
const Error& InvalidHeaderType();

// What a step told not to wait returns when the bytes it needs have not
// arrived. What did arrive is kept; the same step resumes there.
const Error& NotArrived();

// A header as it lies in the archive. Its strings point into the read buffer
// when the header was whole there, else into the parser's own stores; either
// way valid until the parser's next step.
struct HeaderView {
  uint8_t kind = 0;
  std::string_view path;
  unsigned char fixed[40];  // mode, size, uid, gid, mtime, ctime
  std::string_view link;
};

class BlockParser {
 public:
  // Stored payloads from this size on move inside the kernel into a file;
  // smaller ones are cheaper to take from the read buffer.
  static constexpr uint32_t kCopyInKernel = 64 << 10;

  enum class Stage : uint8_t {
    Type,     // a type byte is next
    Block,    // after a type byte: at a header, a data block, or neither
    Kind,     // a header's fields, in order
    PathLen,
    Path,
    Fixed,
    LinkLen,
    Link,
    Code,     // a data block's head: its compression code, then length
    Length,
    Payload,  // its payload, passed, decoded or held as the caller says
  };

  // The caller keeps `src` alive and owns it.
  BlockParser(Source& src, size_t bufferSize);
  ~BlockParser();

  // Reads the first type byte. Fails only for a reason other than the end
  // of the source.
  Error Start() { return ReadType(true); }

  // The last type byte read: the block at which the parser stands, or, while
  // inside a block, the one it is in. EofBloc at the end of the source. A
  // failed step leaves it as it was.
  uint8_t Type() const { return type_; }
  Stage stage() const { return stage_; }

  // In order, waiting for input. Next passes over data blocks, then parses
  // the header after them; EndOfStream at the end, every time. ReadBloc
  // reads the data block at which the parser stands: passed over without
  // an output, else decoded into `out`; the count written. NextEntry is
  // Next for a listing, in place where it can: the path is valid until the
  // next step. After an error inside a block the parser must not be used
  // again.
  Result<FileSpec> Next();
  Result<int64_t> ReadBloc(Writer* out);
  Error NextEntry(EntryKind& kind, std::string_view& path);

  // Single steps. Each takes `wait`: false returns NotArrived() where input
  // would have to be waited for.
  //
  // The type byte after a payload held (Stage::Type).
  Error ReadType(bool wait);
  // The header at which the parser stands, or the rest of it, and the type
  // byte after it.
  Error Header(HeaderView& h, bool wait);
  Result<FileSpec> Spec(bool wait);
  // The head of the data block at which the parser stands, or the rest of
  // it; then Code() and Length() tell it (Stage::Payload).
  Error Head(bool wait);
  int8_t Code() const { return code_; }
  uint32_t Length() const { return length_; }
  // The payload at which the parser stands, as far as it came, into `buf`,
  // which grows with the bytes that arrive where the source cannot tell that
  // they are all there. The caller passes the same buffer until the payload
  // is whole; then the type byte is next.
  Error Hold(PageBuffer& buf, bool wait);
  // Hold for a payload that the reader would seek over (SeeksOver): only
  // what the buffer has of it is taken into `buf` (`got` bytes), and the
  // rest sought over, left to be read from `rest` (on another thread, say).
  // Where the source cannot be read there, it is held as Hold does, `rest`
  // null.
  Error Leave(PageBuffer& buf, size_t& got, std::unique_ptr<Source>& rest);
  // The payload at which the parser stands, passed over (`out` null) or
  // decoded into `out`, then the type byte after it. Waits.
  Result<int64_t> Payload(Writer* out);

  BufferedReader& reader() { return reader_; }
  Source& source() const { return reader_.source(); }
  // This thread's decoders, kept from block to block.
  Decoders& decoders() { return *decoders_; }

 private:
  // One stage forward; Stage::Block and Stage::Payload are the caller's.
  Error advance(bool wait);
  // The rest of a field of n bytes into dst, of which got_ came before.
  Error fetch(void* dst, size_t n, bool wait);
  // Reads the length of a string field: its store made ready for it.
  Error stringLength(std::string& s);
  // The rest of the string field of strLen_ bytes into `s`.
  Error readString(std::string& s, bool wait);
  // The rest of n payload bytes into `buf`.
  Error hold(PageBuffer& buf, size_t n, bool wait);
  // A header whole in the buffer, with the type after it, parsed in place;
  // false, with nothing read, when it is not all there.
  bool headerInPlace(HeaderView& h);
  // Passes over the data blocks at which the parser stands, those whole in
  // the buffer in place.
  Error passBlocs();
  Error pass();
  Error decode(Writer& out, int64_t& written);
  Error copyInKernel(uint32_t& length, Writer& out, int64_t& written);

  BufferedReader reader_;
  std::unique_ptr<Decoders> decoders_;
  Stage stage_ = Stage::Type;
  uint8_t type_ = EofBloc;
  size_t got_ = 0;  // bytes of the current field already read
  // The fields of a header or block head read field by field.
  uint8_t kind_ = 0;
  unsigned char fixed_[40];
  unsigned char len_[4];
  size_t strLen_ = 0;
  std::string path_, link_;
  int8_t code_ = 0;
  uint32_t length_ = 0;
};

}  // namespace vx::varchive
