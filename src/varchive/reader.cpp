/*
 * Walks the archive block by block with one type byte of lookahead: nextBlocType names the block
 * whose type byte is already consumed and whose body comes next. A routine that takes a whole
 * block checks that type, reads the body and ends with ReadNextBlocType, so calls must follow the
 * order of the blocks. Next ties them together, passing over data the caller left unread before it
 * parses a header. A source that ends between blocks is finished; one that ends inside a field is
 * a cut archive.
 */
#include "varchive/reader.h"

#include <bit>
#include <cstring>

#include "base/log.h"
#include "varchive/ahead.h"

namespace vx::varchive {

namespace {

// p need not be aligned, as the bytes are copied or combined one at a time. They are gathered
// unsigned, and the sign appears only in the final cast: ff ff ff ff as int32_t gives -1.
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

// Inside a block, the source ending is a cut archive.
Error midBlock(const Error& err) { return err.Is(EndOfStream()) ? UnexpectedEnd() : err; }

}  // namespace

VArchiveReader::VArchiveReader(Source& r) : reader(r, kReaderBuffer) {}
VArchiveReader::~VArchiveReader() = default;

EntryKind KindOf(uint8_t typ) {
  switch (typ) {
    case TypeSymlink:
      return EntryKind::Link;
    case TypeDir:
      return EntryKind::Dir;
    // Any other type byte counts as a file, not as an error.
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

std::unique_ptr<VArchiveReader> VArchiveReader::New(Source& r) {
  std::unique_ptr<VArchiveReader> v(new VArchiveReader(r));
  // The first type byte is fetched here because the block routines test it on entry. An empty
  // source still gives a reader, already at EofBloc; a read error gives null.
  if (v->ReadNextBlocType()) return nullptr;
  return v;
}

Error VArchiveReader::ReadNextBlocType() {
  auto [b, err] = reader.ReadByte();
  // Between blocks the end of the source is the normal end, so it becomes a block type and not an
  // error.
  if (err.Is(EndOfStream())) {
    nextBlocType = EofBloc;
    return {};
  }
  if (err) return err;
  nextBlocType = b;
  return {};
}

Error VArchiveReader::readField(void* dst, size_t n) {
  Error err = reader.ReadFull(static_cast<char*>(dst), n);
  if (!err) return err;
  return midBlock(err);
}

Result<std::string> VArchiveReader::readString() {
  unsigned char raw[4];
  if (Error err = readField(raw, 4)) return {{}, err};
  int32_t len = fromLE<int32_t>(raw);
  // A zero or negative length means an empty string, with nothing to consume after the prefix.
  if (len <= 0) return {};
  size_t want = static_cast<size_t>(len);
  auto holds = reader.Holds(want);
  // The bytes cannot all be there: fail now instead of reading them.
  if (holds == false) return {{}, UnexpectedEnd()};
  bool sized = holds.has_value();
  // Grow with the bytes that actually arrive, not with the declared length.
  std::string s;
  // With the size unknown, a string of 200 KiB is read as 64, 64 and 72 KiB: past the first chunk,
  // a step at most doubles what has arrived.
  size_t step = sized ? want : size_t{64} << 10;
  while (s.size() < want) {
    size_t got = s.size();
    size_t k = std::min(want - got, std::max(step, got));
    s.resize(got + k);
    if (Error err = readField(s.data() + got, k)) return {{}, err};
  }
  return {std::move(s), {}};
}

Error VArchiveReader::passField(uint64_t n) {
  // Bytes that cannot all be there are not read through first.
  if (reader.Holds(n) == false) return UnexpectedEnd();
  return midBlock(reader.Discard(n).err);
}

Error VArchiveReader::passString() {
  unsigned char raw[4];
  if (Error err = readField(raw, 4)) return err;
  int32_t len = fromLE<int32_t>(raw);
  if (len <= 0) return {};
  return passField(static_cast<uint64_t>(len));
}

// Follows the same layout as ReadHeader without keeping the fields, so the two must change
// together. The kind comes back as the raw byte, not mapped by KindOf.
Result<uint8_t> VArchiveReader::PassHeader() {
  if (nextBlocType != HeaderBloc) return {0, Error::New("invalid header bloc type")};
  uint8_t kind = 0;
  if (Error err = readField(&kind, 1)) return {0, err};
  if (Error err = passString()) return {0, err};
  unsigned char fixed[8 + 8 + 4 + 4 + 8 + 8];
  if (Error err = readField(fixed, sizeof fixed)) return {0, err};
  if (Error err = passString()) return {0, err};
  if (Error err = ReadNextBlocType()) return {0, err};
  return {kind, {}};
}

Result<FileSpec> VArchiveReader::ReadHeader() {
  if (nextBlocType != HeaderBloc) {
    log::Plain({"bloctype = ", static_cast<int>(nextBlocType)});
    return {{}, Error::New("invalid header bloc type")};
  }
  FileSpec spec;
  uint8_t kind = 0;
  if (Error err = readField(&kind, 1)) return {{}, err};
  spec.Kind = KindOf(kind);
  spec.Type = KindText(spec.Kind);

  auto path = readString();
  if (path.err) return {{}, path.err};
  spec.Path = std::move(path.value);

  unsigned char fixed[8 + 8 + 4 + 4 + 8 + 8];
  if (Error err = readField(fixed, sizeof fixed)) return {{}, err};
  spec.Meta.Mode = fromLE<int64_t>(fixed);
  spec.Meta.StSize = fromLE<int64_t>(fixed + 8);
  spec.Meta.UID = fromLE<int32_t>(fixed + 16);
  spec.Meta.Gid = fromLE<int32_t>(fixed + 20);
  spec.Meta.StMtime = fromLE<int64_t>(fixed + 24);
  spec.Meta.StCtime = fromLE<int64_t>(fixed + 32);

  auto link = readString();
  if (link.err) return {{}, link.err};
  spec.Meta.LinkDest = std::move(link.value);

  if (Error err = ReadNextBlocType()) return {{}, err};
  return {std::move(spec), {}};
}

Result<FileSpec> VArchiveReader::Next() {
  while (nextBlocType == DataBloc) {
    if (Error err = ReadBloc(nullptr).err) return {{}, err};
  }
  if (nextBlocType == EofBloc) return {{}, EndOfStream()};
  return ReadHeader();
}

Error VArchiveReader::readBlocHead(int8_t& code, uint32_t& length) {
  if (nextBlocType != DataBloc) return Error::New("invalid data bloc type");
  if (Error err = readField(&code, 1)) return err;
  // Checked even when the payload is only passed over, so an unknown code stops a listing too.
  if (code != GzipCompression && code != Lz4Compression && code != NoCompression) {
    return Error::New("unknown compression algorithm, malformed archive");
  }
  unsigned char raw[4];
  if (Error err = readField(raw, 4)) return err;
  length = fromLE<uint32_t>(raw);
  return {};
}

Result<BlocAt> VArchiveReader::PassBloc() {
  BlocAt b;
  if (Error err = readBlocHead(b.code, b.length)) return {b, err};
  // Taken once the block's head is consumed, so it is the offset of the payload's first byte.
  auto at = reader.Offset();
  if (!at) return {b, Error::New("source without offsets")};
  b.at = *at;
  if (Error err = passField(b.length)) return {b, err};
  if (Error err = ReadNextBlocType()) return {b, err};
  return {b, {}};
}

// A null writeto passes over the payload undecoded and reports 0 bytes. On an error nextBlocType
// still says DataBloc although the source may have moved on, so reading cannot be resumed; the
// count is then 0 even if writeto already received some bytes.
Result<int64_t> VArchiveReader::ReadBloc(Writer* writeto) {
  int8_t code = 0;
  uint32_t length = 0;
  if (Error err = readBlocHead(code, length)) return {0, err};

  int64_t written = 0;
  if (writeto == nullptr) {
    if (Error err = passField(length)) return {0, err};
  } else if (Error err = readPayload(length, *writeto, code, written)) {
    return {0, err};
  }

  if (Error err = ReadNextBlocType()) return {0, err};
  return {written, {}};
}

}  // namespace vx::varchive
