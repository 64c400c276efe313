#include "format/parser.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "decode/decode.h"
#include "decode/page_buffer.h"
#include "format/payload.h"

namespace vx::varchive {

namespace {

template <class T>
T fromLE(const unsigned char* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);  // one load; the byte loop was not folded into one
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(p[i]) << (8 * i);
  }
  return static_cast<T>(v);
}

// Where the source cannot tell whether a field's bytes are all there (a
// pipe), its memory grows with the bytes that actually arrive, from these
// first steps on, never to a claimed length up front.
constexpr size_t kStringStep = size_t{64} << 10;
constexpr size_t kPayloadStep = size_t{1} << 20;

// The size to grow to once `got` of n bytes filled what there was.
size_t nextStep(size_t n, size_t got, size_t step) { return std::min(n, got + std::max(step, got)); }

}  // namespace

const Error& InvalidHeaderType() {
  static const Error e = Error::New("invalid header bloc type");
  return e;
}

const Error& NotArrived() {
  static const Error e = Error::New("input not arrived yet");
  return e;
}

EntryKind KindOf(uint8_t typ) {
  switch (typ) {
    case TypeSymlink:
      return EntryKind::Link;
    case TypeDir:
      return EntryKind::Dir;
    default:
      return EntryKind::File;
  }
}

const char* KindText(EntryKind kind) {
  switch (kind) {
    case EntryKind::Link:
      return "Link";
    case EntryKind::Dir:
      return "Dir";
    case EntryKind::File:
      break;
  }
  return "File";
}

BlockParser::BlockParser(Source& src, size_t bufferSize)
    : reader_(src, bufferSize), decoders_(std::make_unique<Decoders>()) {}
BlockParser::~BlockParser() = default;

Result<FileSpec> BlockParser::Next() {
  if (Error err = passBlocs()) return {{}, err};
  if (type_ == EofBloc) return {{}, EndOfStream()};
  return Spec(true);
}

Error BlockParser::NextEntry(EntryKind& kind, std::string_view& path) {
  if (Error err = passBlocs()) return err;
  if (type_ == EofBloc) return EndOfStream();
  HeaderView h;
  if (Error err = Header(h, true)) return err;
  kind = KindOf(h.kind);
  path = h.path;
  return {};
}

Result<int64_t> BlockParser::ReadBloc(Writer* out) {
  if (Error err = Head(true)) return {0, err};
  return Payload(out);
}

Error BlockParser::passBlocs() {
  while (type_ == DataBloc) {
    // A block whole in the buffer, and the type after it: passed in place.
    std::string_view b = reader_.Peek();
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    if (b.size() > 5) {
      auto code = static_cast<int8_t>(p[0]);
      uint32_t length = fromLE<uint32_t>(p + 1);
      if (KnownCode(code) && b.size() - 5 > length) {
        type_ = p[5 + length];
        reader_.Pass(5 + size_t{length} + 1);
        continue;
      }
    }
    if (Error err = ReadBloc(nullptr).err) return err;
  }
  return {};
}

Error BlockParser::ReadType(bool wait) { return advance(wait); }

Error BlockParser::Header(HeaderView& h, bool wait) {
  if (stage_ == Stage::Block) {
    if (type_ != HeaderBloc) return InvalidHeaderType();
    if (headerInPlace(h)) return {};
    stage_ = Stage::Kind;
  }
  do {
    if (Error err = advance(wait)) return err;
  } while (stage_ != Stage::Block);
  h.kind = kind_;
  h.path = path_;
  std::memcpy(h.fixed, fixed_, sizeof h.fixed);
  h.link = link_;
  return {};
}

bool BlockParser::headerInPlace(HeaderView& h) {
  std::string_view b = reader_.Peek();
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  size_t n = b.size();
  // kind, path length, path, fixed fields, link length, link, next type
  if (n < 5) return false;
  int32_t pathLen = fromLE<int32_t>(p + 1);
  size_t pl = pathLen > 0 ? static_cast<size_t>(pathLen) : 0;
  if (n - 5 < pl + sizeof h.fixed + 4) return false;
  size_t at = 5 + pl;
  int32_t linkLen = fromLE<int32_t>(p + at + sizeof h.fixed);
  size_t ll = linkLen > 0 ? static_cast<size_t>(linkLen) : 0;
  size_t linkAt = at + sizeof h.fixed + 4;
  if (n - linkAt < ll + 1) return false;
  h.kind = p[0];
  h.path = b.substr(5, pl);
  std::memcpy(h.fixed, p + at, sizeof h.fixed);
  h.link = b.substr(linkAt, ll);
  type_ = p[linkAt + ll];
  reader_.Consume(linkAt + ll + 1);
  return true;
}

Result<FileSpec> BlockParser::Spec(bool wait) {
  HeaderView h;
  if (Error err = Header(h, wait)) return {{}, err};
  FileSpec spec;
  spec.Kind = KindOf(h.kind);
  spec.Type = KindText(spec.Kind);
  spec.Path.assign(h.path);
  spec.Meta.LinkDest.assign(h.link);
  spec.Meta.Mode = fromLE<int64_t>(h.fixed);
  spec.Meta.StSize = fromLE<int64_t>(h.fixed + 8);
  spec.Meta.UID = fromLE<int32_t>(h.fixed + 16);
  spec.Meta.Gid = fromLE<int32_t>(h.fixed + 20);
  spec.Meta.StMtime = fromLE<int64_t>(h.fixed + 24);
  spec.Meta.StCtime = fromLE<int64_t>(h.fixed + 32);
  if (type_ == DataBloc) {
    if (std::optional<uint64_t> at = reader_.Offset()) spec.DataAt = static_cast<int64_t>(*at) - 1;
  }
  return {std::move(spec), {}};
}

Error BlockParser::Head(bool wait) {
  if (stage_ == Stage::Block) {
    if (type_ != DataBloc) return Error::New("invalid data bloc type");
    std::string_view b = reader_.Peek();
    if (b.size() >= 5) {
      // Whole in the buffer: in place, as the two stages would.
      const auto* p = reinterpret_cast<const unsigned char*>(b.data());
      code_ = static_cast<int8_t>(p[0]);
      reader_.Consume(1);
      if (!KnownCode(code_)) return Error::New("unknown compression algorithm, malformed archive");
      length_ = fromLE<uint32_t>(p + 1);
      reader_.Consume(4);
      stage_ = Stage::Payload;
      got_ = 0;
      return {};
    }
    stage_ = Stage::Code;
  }
  do {
    if (Error err = advance(wait)) return err;
  } while (stage_ != Stage::Payload);
  return {};
}

// The one switch over the stages. A field read by halves keeps its bytes in
// the parser, and got_ says how many came; each stage starts with none.
Error BlockParser::advance(bool wait) {
  auto next = [this](Stage s) {
    stage_ = s;
    got_ = 0;
  };
  switch (stage_) {
    case Stage::Type: {
      if (!wait && !reader_.Ready()) return NotArrived();
      auto [b, err] = reader_.ReadByte();
      // The end where a type is expected is the archive's own end.
      if (err.Is(EndOfStream())) {
        b = EofBloc;
      } else if (err) {
        return err;
      }
      type_ = b;
      next(Stage::Block);
      return {};
    }
    case Stage::Kind:
      if (Error err = fetch(&kind_, 1, wait)) return err;
      next(Stage::PathLen);
      return {};
    case Stage::PathLen:
      if (Error err = fetch(len_, 4, wait)) return err;
      next(Stage::Path);
      return stringLength(path_);
    case Stage::Path:
      if (Error err = readString(path_, wait)) return err;
      next(Stage::Fixed);
      return {};
    case Stage::Fixed:
      if (Error err = fetch(fixed_, sizeof fixed_, wait)) return err;
      next(Stage::LinkLen);
      return {};
    case Stage::LinkLen:
      if (Error err = fetch(len_, 4, wait)) return err;
      next(Stage::Link);
      return stringLength(link_);
    case Stage::Link:
      if (Error err = readString(link_, wait)) return err;
      next(Stage::Type);
      return {};
    case Stage::Code:
      if (Error err = fetch(&code_, 1, wait)) return err;
      // Found before the length, which a malformed block may not even have.
      if (!KnownCode(code_)) return Error::New("unknown compression algorithm, malformed archive");
      next(Stage::Length);
      return {};
    case Stage::Length:
      if (Error err = fetch(len_, 4, wait)) return err;
      length_ = fromLE<uint32_t>(len_);
      next(Stage::Payload);
      return {};
    case Stage::Block:
    case Stage::Payload:
      break;
  }
  return Error::New("no step to take inside a block");
}

Error BlockParser::fetch(void* dst, size_t n, bool wait) {
  char* p = static_cast<char*>(dst);
  if (wait) {
    // Inside a block the end of the source is always a cut archive.
    if (Error err = MidBlock(reader_.ReadFull(p + got_, n - got_))) return err;
    got_ = n;
    return {};
  }
  while (got_ < n) {
    if (!reader_.Ready()) return NotArrived();
    auto [k, err] = reader_.ReadSome(p + got_, n - got_);
    if (err) return err;
    if (k == 0) return UnexpectedEnd();
    got_ += k;
  }
  return {};
}

Error BlockParser::stringLength(std::string& s) {
  s.clear();
  int32_t len = fromLE<int32_t>(len_);
  strLen_ = len > 0 ? static_cast<size_t>(len) : 0;
  if (strLen_ == 0) return {};
  auto holds = reader_.Holds(strLen_);
  // The bytes cannot all be there: fail now instead of reading them.
  if (holds == false) return UnexpectedEnd();
  if (holds == true) s.resize(strLen_);
  return {};
}

Error BlockParser::readString(std::string& s, bool wait) {
  while (got_ < strLen_) {
    if (got_ == s.size()) s.resize(nextStep(strLen_, got_, kStringStep));
    if (Error err = fetch(s.data(), s.size(), wait)) return err;
  }
  return {};
}

Error BlockParser::Hold(PageBuffer& buf, bool wait) {
  if (Error err = hold(buf, length_, wait)) return err;
  stage_ = Stage::Type;
  got_ = 0;
  return {};
}

Error BlockParser::hold(PageBuffer& buf, size_t n, bool wait) {
  if (got_ == 0) {
    auto holds = reader_.Holds(n);
    if (holds == false) return UnexpectedEnd();
    if (holds == true && buf.capacity() < n && !buf.Grow(n)) return Error::New(SysReason(ENOMEM));
  }
  while (got_ < n) {
    if (got_ == buf.capacity() && !buf.Grow(nextStep(n, got_, kPayloadStep), got_)) {
      return Error::New(SysReason(ENOMEM));
    }
    if (Error err = fetch(buf.data(), std::min(n, buf.capacity()), wait)) return err;
  }
  return {};
}

Error BlockParser::Leave(PageBuffer& buf, size_t& got, std::unique_ptr<Source>& rest) {
  got = 0;
  auto offset = reader_.Offset();
  size_t have = std::min<size_t>(reader_.Peek().size(), length_);
  if (offset) rest = source().At(*offset + have);
  if (!rest) return Hold(buf, true);
  if (buf.capacity() < length_ && !buf.Grow(length_)) return Error::New(SysReason(ENOMEM));
  std::memcpy(buf.data(), reader_.Peek().data(), have);
  reader_.Consume(have);
  got = have;
  if (Error err = MidBlock(reader_.Discard(length_ - have).err)) return err;
  stage_ = Stage::Type;
  got_ = 0;
  return {};
}

Result<int64_t> BlockParser::Payload(Writer* out) {
  int64_t written = 0;
  Error err = out != nullptr ? decode(*out, written) : pass();
  if (!err) {
    stage_ = Stage::Type;
    got_ = 0;
    err = ReadType(true);
  }
  if (err) return {0, err};
  return {written, {}};
}

Error BlockParser::pass() {
  // Bytes that cannot all be there are not read through first.
  if (reader_.Holds(length_) == false) return UnexpectedEnd();
  return MidBlock(reader_.Discard(length_).err);
}

Error BlockParser::decode(Writer& out, int64_t& written) {
  uint32_t length = length_;
  if (code_ == NoCompression && length >= kCopyInKernel && (out.Handle() != -1 || out.Defers()) &&
      reader_.Holds(length) == true) {
    if (Error err = copyInKernel(length, out, written)) return err;
    if (length == 0) return {};
  }
  if (reader_.Holds(length) == true && !reader_.Buffered(length)) {
    // The file holds the whole payload: take it in pieces as the decoder
    // goes, so memory does not follow the payload's size. The buffer
    // stays for the next block.
    StreamInput in(reader_, length, decoders_->pieces);
    return DecodePayload(*decoders_, code_, in, out, written);
  }
  if (reader_.Buffered(length)) {
    // All in the read buffer already: decoded from there, passed first as
    // a payload held is, the bytes staying put until the next read.
    std::string_view bytes = reader_.Peek().substr(0, length);
    reader_.Consume(length);
    MemoryInput in(bytes);
    return DecodePayload(*decoders_, code_, in, out, written);
  }
  // A pipe cannot tell whether the payload is all there: hold the bytes
  // that arrive, and decode only once they all came.
  PageBuffer buf;
  if (Error err = hold(buf, length, true)) return err;
  MemoryInput in({buf.data(), length});
  return DecodePayload(*decoders_, code_, in, out, written);
}

// A stored payload is left whole to a writer that copies it later.
// Otherwise what the read buffer holds of it is written from it; what
// follows moves from the archive to the file inside the kernel as far as
// it can, and the reader passes over that. `length` is left as what is
// still to copy the usual way.
Error BlockParser::copyInKernel(uint32_t& length, Writer& out, int64_t& written) {
  std::optional<uint64_t> at = reader_.Offset();
  if (!at) return {};
  if (out.Defer(*at, length)) {
    written += length;
    uint64_t n = std::exchange(length, 0);
    return MidBlock(reader_.Discard(n).err);
  }
  std::string_view have = reader_.Peek();
  size_t head = std::min<size_t>(have.size(), length);
  if (head > 0) {
    if (Error err = out.Write(have.substr(0, head))) return err;
    reader_.Consume(head);
    written += static_cast<int64_t>(head);
    length -= static_cast<uint32_t>(head);
    *at += head;
  }
  uint64_t moved = reader_.source().CopyOut(*at, length, out.Handle());
  if (moved == 0) return {};
  written += static_cast<int64_t>(moved);
  length -= static_cast<uint32_t>(moved);
  return MidBlock(reader_.Discard(moved).err);
}

}  // namespace vx::varchive
