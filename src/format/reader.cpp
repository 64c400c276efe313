#include "format/reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "decode/decode.h"
#include "decode/pool.h"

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

// Reads n bytes of a block into memory that `grow(size, keep)` makes room
// for (keeping the first `keep` bytes), null when none can be had. Where the
// source cannot tell whether the bytes are all there (a pipe), the memory
// grows with the bytes that actually arrive, from `firstStep` on, never to a
// claimed length up front.
template <class Grow>
Error readGrowing(BufferedReader& reader, size_t n, size_t firstStep, Grow grow) {
  auto holds = reader.Holds(n);
  // The bytes cannot all be there: fail now instead of reading them.
  if (holds == false) return UnexpectedEnd();
  size_t step = holds ? n : firstStep;
  for (size_t got = 0; got < n;) {
    size_t k = std::min(n - got, std::max(step, got));
    char* dst = grow(got + k, got);
    if (dst == nullptr) return Error::New(SysReason(ENOMEM));
    if (Error err = reader.ReadFull(dst + got, k)) return MidBlock(err);
    got += k;
  }
  return {};
}

// Items parsed ahead, at most: a run of empty entries is not read on and on.
constexpr size_t kAheadItems = 64;
// The largest payload held to be decoded ahead. No larger than the pieces in
// which the reader's own decoding takes a payload from a file, so that it
// too reads such a payload whole before decoding any of it: a read error
// met ahead then comes at the same point.
constexpr uint32_t kHeldPayload = StreamInput::kPiece;
static_assert(kHeldPayload <= DecodeJob::kOutput);
// Outputs from this size on are of kOutput bytes and kept for reuse; smaller
// ones, for small files, come from the heap each time, so that many of them
// fit the bounds of reading ahead. A payload always takes its own size from
// the heap: counted as a reused buffer, a large file's payloads let only two
// of its blocks wait, and the worker ran dry between them.
constexpr size_t kReused = 256 << 10;
// The least output a job gets: room for a block of a file that claims to be
// empty, and no smaller allocations than that.
constexpr size_t kLeastOutput = 4096;

// What a buffer of n bytes takes.
size_t bufferBytes(size_t n) { return n >= kReused ? DecodeJob::kOutput : n; }

}  // namespace

// What the reader parsed ahead of what it handed out, in archive order.
struct VArchiveReader::Ahead {
  // A header, or a data block.
  struct Item {
    bool header = false;
    Result<FileSpec> spec;  // a header, or the error that parsing it met
    int8_t code = 0;
    uint32_t length = 0;
    // Its payload is still in the source, which stands at it: the reader
    // decodes or passes it from there when it comes to it. Once held, the
    // type after it may still wait to be read.
    bool pending = false;
    bool typePending = false;
    size_t got = 0;  // payload bytes held so far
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

  std::deque<Item> items;
  uint8_t type = EofBloc;  // the type at which parsing ahead stands
  // Parsing ahead waits: the last item's payload is still in the source, or
  // an error ended it.
  bool blocked = false;
  bool inFile = false;  // the last header parsed is of a regular file
  // The source may wait for input (a pipe): nothing after the first item
  // waits, so that what was read is handed out and made meanwhile.
  bool canWait = false;
  int64_t fileSize = 0;  // and the size it declares
  size_t jobs = 0;
  size_t bytes = 0;
  bool poolTried = false;
  std::shared_ptr<DecodePool> pool;
  std::vector<std::unique_ptr<PageBuffer>> spare;  // buffers of kOutput bytes

  // A buffer of bufferBytes(n) bytes.
  std::unique_ptr<PageBuffer> buffer(size_t n) {
    size_t size = bufferBytes(n);
    if (size == DecodeJob::kOutput && !spare.empty()) {
      auto b = std::move(spare.back());
      spare.pop_back();
      return b;
    }
    auto b = std::make_unique<PageBuffer>();
    if (!b->Grow(size)) return nullptr;
    return b;
  }
  void giveBack(std::unique_ptr<PageBuffer> b) {
    if (b && b->capacity() == DecodeJob::kOutput && spare.size() < kAheadBytes / DecodeJob::kOutput) {
      spare.push_back(std::move(b));
    }
  }

  // The next item, once parsing ahead went as far as it may; none when the
  // reader stands at neither a header nor a data block.
  std::optional<Item> take() {
    if (items.empty()) return std::nullopt;
    Item it = std::move(items.front());
    items.pop_front();
    bytes -= it.bytes;
    if (it.submitted) --jobs;
    return it;
  }
};

VArchiveReader::VArchiveReader(Source& r) : reader(r, kReaderBuffer), decoders(std::make_unique<Decoders>()) {}
VArchiveReader::~VArchiveReader() = default;

const Error& InvalidHeaderType() {
  static const Error e = Error::New("invalid header bloc type");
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

std::unique_ptr<VArchiveReader> VArchiveReader::New(Source& r) {
  std::unique_ptr<VArchiveReader> v(new VArchiveReader(r));
  if (v->ReadNextBlocType()) return nullptr;
  return v;
}

Error VArchiveReader::ReadNextBlocType() { return readType(nextBlocType); }

Error VArchiveReader::readType(uint8_t& type) {
  auto [b, err] = reader.ReadByte();
  if (err.Is(EndOfStream())) {
    type = EofBloc;
    return {};
  }
  if (err) return err;
  type = b;
  return {};
}

Error VArchiveReader::readField(void* dst, size_t n) { return MidBlock(reader.ReadFull(static_cast<char*>(dst), n)); }

Error VArchiveReader::readString(std::string& s) {
  s.clear();
  unsigned char raw[4];
  if (Error err = readField(raw, 4)) return err;
  int32_t len = fromLE<int32_t>(raw);
  if (len <= 0) return {};
  return readGrowing(reader, static_cast<size_t>(len), size_t{64} << 10, [&s](size_t n, size_t) {
    s.resize(n);
    return s.data();
  });
}

Error VArchiveReader::passField(uint64_t n) {
  // Bytes that cannot all be there are not read through first.
  if (reader.Holds(n) == false) return UnexpectedEnd();
  return MidBlock(reader.Discard(n).err);
}

Result<FileSpec> VArchiveReader::ReadHeader() {
  if (nextBlocType != HeaderBloc) return {{}, InvalidHeaderType()};
  if (Ahead* a = lookahead()) {
    fillAhead(*a);
    if (auto it = a->take()) {
      if (it->spec.err) {
        StopDecodeAhead();
      } else {
        nextBlocType = it->nextType;
      }
      return std::move(it->spec);
    }
  }
  return parseHeader(nextBlocType);
}

Result<FileSpec> VArchiveReader::parseHeader(uint8_t& type) {
  FileSpec spec;
  HeaderView h;
  if (Error err = parseView(type, h, spec.Path, spec.Meta.LinkDest)) return {{}, err};
  spec.Kind = KindOf(h.kind);
  spec.Type = KindText(spec.Kind);
  if (h.path.data() != spec.Path.data()) spec.Path.assign(h.path);
  if (h.link.data() != spec.Meta.LinkDest.data()) spec.Meta.LinkDest.assign(h.link);
  spec.Meta.Mode = fromLE<int64_t>(h.fixed);
  spec.Meta.StSize = fromLE<int64_t>(h.fixed + 8);
  spec.Meta.UID = fromLE<int32_t>(h.fixed + 16);
  spec.Meta.Gid = fromLE<int32_t>(h.fixed + 20);
  spec.Meta.StMtime = fromLE<int64_t>(h.fixed + 24);
  spec.Meta.StCtime = fromLE<int64_t>(h.fixed + 32);
  if (type == DataBloc) {
    if (std::optional<uint64_t> at = reader.Offset()) spec.DataAt = static_cast<int64_t>(*at) - 1;
  }
  return {std::move(spec), {}};
}

bool VArchiveReader::parseBuffered(uint8_t& type, HeaderView& h) {
  std::string_view b = reader.Peek();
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
  type = p[linkAt + ll];
  reader.Consume(linkAt + ll + 1);
  return true;
}

Error VArchiveReader::parseView(uint8_t& type, HeaderView& h, std::string& pathStore, std::string& linkStore) {
  if (parseBuffered(type, h)) return {};
  // Field by field, from a source that may end or fail anywhere.
  if (Error err = readField(&h.kind, 1)) return err;
  if (Error err = readString(pathStore)) return err;
  h.path = pathStore;
  if (Error err = readField(h.fixed, sizeof h.fixed)) return err;
  if (Error err = readString(linkStore)) return err;
  h.link = linkStore;
  return readType(type);
}

Error VArchiveReader::passBlocs() {
  while (nextBlocType == DataBloc) {
    if (!ahead && !aheadWanted.value_or(false)) {
      // A block whole in the buffer, and the type after it: passed in place.
      std::string_view b = reader.Peek();
      const auto* p = reinterpret_cast<const unsigned char*>(b.data());
      if (b.size() > 5) {
        auto code = static_cast<int8_t>(p[0]);
        uint32_t length = fromLE<uint32_t>(p + 1);
        if (KnownCode(code) && b.size() - 5 > length) {
          nextBlocType = p[5 + length];
          reader.Consume(5 + size_t{length} + 1);
          continue;
        }
      }
    }
    if (Error err = ReadBloc(nullptr).err) return err;
  }
  return {};
}

Result<FileSpec> VArchiveReader::Next() {
  if (Error err = passBlocs()) return {{}, err};
  if (nextBlocType == EofBloc) return {{}, EndOfStream()};
  return ReadHeader();
}

Error VArchiveReader::NextEntry(EntryKind& kind, std::string_view& path) {
  if (!ahead && !aheadWanted.value_or(false)) {
    if (Error err = passBlocs()) return err;
    if (nextBlocType == HeaderBloc) {
      HeaderView h;
      if (Error err = parseView(nextBlocType, h, pathStore_, linkStore_)) return err;
      kind = KindOf(h.kind);
      path = h.path;
      return {};
    }
  }
  auto [spec, err] = Next();
  if (err) return err;
  held_ = std::move(spec);
  kind = held_.Kind;
  path = held_.Path;
  return {};
}

Error VArchiveReader::readBlocHead(int8_t& code, uint32_t& length) {
  if (Error err = readField(&code, 1)) return err;
  if (!KnownCode(code)) {
    return Error::New("unknown compression algorithm, malformed archive");
  }
  unsigned char raw[4];
  if (Error err = readField(raw, 4)) return err;
  length = fromLE<uint32_t>(raw);
  return {};
}

Result<int64_t> VArchiveReader::ReadBloc(Writer* writeto) {
  if (nextBlocType != DataBloc) return {0, Error::New("invalid data bloc type")};
  if (Ahead* a = lookahead()) return takeBloc(*a, writeto);
  int8_t code = 0;
  uint32_t length = 0;
  if (Error err = readBlocHead(code, length)) return {0, err};
  return readBlocRest(code, length, writeto);
}

Result<int64_t> VArchiveReader::readBlocRest(int8_t code, uint32_t length, Writer* writeto) {
  int64_t written = 0;
  Error err = writeto != nullptr ? readPayload(length, *writeto, code, written) : passField(length);
  if (!err) err = ReadNextBlocType();
  if (err) return {0, err};
  return {written, {}};
}

Error VArchiveReader::readPayload(uint32_t length, Writer& writeto, int8_t code, int64_t& written) {
  if (code == NoCompression && length >= kCopyInKernel && (writeto.Handle() != -1 || writeto.Defers()) &&
      reader.Holds(length) == true) {
    if (Error err = copyInKernel(length, writeto, written)) return err;
    if (length == 0) return {};
  }
  if (reader.Holds(length) == true && !reader.Buffered(length)) {
    // The file holds the whole payload: take it in pieces as the decoder
    // goes, so memory does not follow the payload's size. The buffer
    // stays for the next block.
    StreamInput in(reader, length, decoders->pieces);
    return DecodePayload(*decoders, code, in, writeto, written);
  }
  // A pipe cannot tell whether the payload is all there: hold the bytes
  // that arrive, and decode only once they all came.
  PageBuffer buf;
  Error err = readGrowing(reader, length, size_t{1} << 20,
                          [&buf](size_t n, size_t keep) { return buf.Grow(n, keep) ? buf.data() : nullptr; });
  if (err) return err;
  MemoryInput in({buf.data(), length});
  return DecodePayload(*decoders, code, in, writeto, written);
}

// A stored payload is left whole to a writer that copies it later.
// Otherwise what the read buffer holds of it is written from it; what
// follows moves from the archive to the file inside the kernel as far as
// it can, and the reader passes over that. `length` is left as what is
// still to copy the usual way.
Error VArchiveReader::copyInKernel(uint32_t& length, Writer& out, int64_t& written) {
  std::optional<uint64_t> at = reader.Offset();
  if (!at) return {};
  if (out.Defer(*at, length)) {
    written += length;
    uint64_t n = std::exchange(length, 0);
    return MidBlock(reader.Discard(n).err);
  }
  std::string_view have = reader.Peek();
  size_t head = std::min<size_t>(have.size(), length);
  if (head > 0) {
    if (Error err = out.Write(have.substr(0, head))) return err;
    reader.Consume(head);
    written += static_cast<int64_t>(head);
    length -= static_cast<uint32_t>(head);
    *at += head;
  }
  uint64_t moved = reader.source().CopyOut(*at, length, out.Handle());
  if (moved == 0) return {};
  written += static_cast<int64_t>(moved);
  length -= static_cast<uint32_t>(moved);
  return MidBlock(reader.Discard(moved).err);
}

void VArchiveReader::SetDecodePool(std::shared_ptr<DecodePool> pool) { givenPool = std::move(pool); }

VArchiveReader::Ahead* VArchiveReader::lookahead() {
  if (!ahead && aheadWanted.value_or(false)) {
    ahead = std::make_unique<Ahead>();
    ahead->type = nextBlocType;
    ahead->canWait = !reader.source().Offset().has_value();
    ahead->pool = givenPool;
    ahead->poolTried = givenPool != nullptr;
  }
  return ahead.get();
}

void VArchiveReader::StopDecodeAhead() {
  if (ahead && ahead->pool) ahead->pool->Stop();
  ahead.reset();
  givenPool.reset();
  aheadWanted = false;
}

// Parses headers and data blocks ahead, in archive order, while the bounds
// allow. A data block's head is read first; its payload is then held, and
// submitted to the pool, when it is a compressed payload of a regular file
// small enough to hold. Any other payload stays in the source, and parsing
// ahead waits there until the reader has taken it straight from the source:
// a stored or large payload, a block after a directory or a link, or one that
// would go over the bounds now (held later, once there is room). An error
// ends parsing ahead; it is kept as the item's result.
void VArchiveReader::fillAhead(Ahead& a) {
  using Item = Ahead::Item;
  for (;;) {
    bool first = a.items.empty();
    if (a.blocked) {
      if (first) return;
      Item& last = a.items.back();
      if (!last.pending && !last.typePending) return;
      // The reader waits for this very block: reading it may wait too.
      bool waits = a.items.size() == 1;
      if (last.pending) {
        if (!last.holdable) return;
        if (!last.job && !holdPayload(a)) return;
        if (!readHeld(a, waits)) return;
      }
      if (!waits && !arrived(a, 1)) return;
      last.typePending = false;
      last.after = readType(a.type);
      last.nextType = a.type;
      a.blocked = static_cast<bool>(last.after);
      continue;
    }
    if (!first && (a.items.size() >= kAheadItems || a.bytes >= kAheadBytes)) return;
    if (a.type == HeaderBloc) {
      if (!first && !arrived(a, headerNeeds())) return;
      Item it;
      it.header = true;
      it.spec = parseHeader(a.type);
      it.nextType = a.type;
      if (it.spec.err) {
        a.blocked = true;
      } else {
        a.inFile = it.spec.value.Kind == EntryKind::File;
        a.fileSize = it.spec.value.Meta.StSize;
        it.bytes = it.spec.value.Path.size() + it.spec.value.Meta.LinkDest.size();
      }
      a.bytes += it.bytes;
      a.items.push_back(std::move(it));
      continue;
    }
    if (a.type != DataBloc) return;
    if (!first && !arrived(a, 5)) return;
    Item it;
    it.err = readBlocHead(it.code, it.length);
    it.nextType = a.type;
    it.pending = !it.err;
    it.holdable = a.inFile && it.code != NoCompression && it.length <= kHeldPayload;
    a.blocked = true;
    a.items.push_back(std::move(it));
  }
}

bool VArchiveReader::arrived(const Ahead& a, size_t n) {
  if (!a.canWait) return true;
  // What does not fit the buffer is read when the reader comes to it.
  while (!reader.Buffered(n) && n <= reader.Capacity()) {
    if (!reader.source().Ready()) return false;
    if (!reader.Refill()) return true;  // the end, or a failure: parsing meets it
  }
  return true;
}

size_t VArchiveReader::headerNeeds() const {
  std::string_view b = reader.Peek();
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  constexpr size_t kFixed = sizeof HeaderView::fixed;
  if (b.size() < 5) return 5;
  int32_t pathLen = fromLE<int32_t>(p + 1);
  size_t pl = pathLen > 0 ? static_cast<size_t>(pathLen) : 0;
  size_t linkAt = 5 + pl + kFixed + 4;
  if (b.size() < linkAt) return linkAt;
  int32_t linkLen = fromLE<int32_t>(p + linkAt - 4);
  return linkAt + (linkLen > 0 ? static_cast<size_t>(linkLen) : 0) + 1;
}

bool VArchiveReader::holdPayload(Ahead& a) {
  Ahead::Item& last = a.items.back();
  if (!a.poolTried) {
    // The first block worth decoding ahead.
    a.poolTried = true;
    if (size_t n = DecodePool::Workers()) a.pool = std::make_shared<DecodePool>(n);
  }
  if (!a.pool) return false;
  // A block of a file decodes to no more than the file's size, unless the
  // archive lies; then the reader decodes it again itself.
  last.out = static_cast<size_t>(std::clamp<int64_t>(a.fileSize, kLeastOutput, DecodeJob::kOutput));
  size_t held = last.length;
  if (a.jobs >= kAheadJobs || a.bytes + held + bufferBytes(last.out) > kAheadBytes) return false;
  auto job = std::make_shared<DecodeJob>();
  job->code = last.code;
  job->length = last.length;
  job->payload = std::make_unique<PageBuffer>();
  // From a source that cannot tell what is there, memory follows the bytes
  // that arrive.
  if (!a.canWait && !job->payload->Grow(last.length)) return false;
  last.job = std::move(job);
  last.bytes = held;
  a.bytes += held;
  return true;
}

bool VArchiveReader::readHeld(Ahead& a, bool waits) {
  Ahead::Item& last = a.items.back();
  DecodeJob& job = *last.job;
  while (last.got < last.length) {
    if (!waits && !arrived(a, 1)) return false;
    size_t want = last.length - last.got;
    if (a.canWait) {
      // Grows with what arrives, from 1 MiB steps, as a pipe's payload does.
      size_t room = job.payload->capacity() - last.got;
      if (room == 0) {
        size_t to = std::min<size_t>(last.length, std::max<size_t>(last.got * 2, kHeldPayload));
        if (!job.payload->Grow(to, last.got)) {
          last.pending = false;
          last.err = Error::New(SysReason(ENOMEM));
          return false;
        }
        room = job.payload->capacity() - last.got;
      }
      want = std::min(want, room);
    }
    auto [n, err] = reader.ReadSome(job.payload->data() + last.got, want);
    if (err || n == 0) {
      // Parsing ahead stays blocked for good: the block's result.
      last.pending = false;
      last.err = err ? err : UnexpectedEnd();
      return false;
    }
    last.got += n;
  }
  last.pending = false;
  last.typePending = true;
  job.output = a.buffer(last.out);
  if (job.output && a.pool->Submit(last.job)) {
    last.submitted = true;
    ++a.jobs;
    last.bytes += bufferBytes(last.out);
    a.bytes += bufferBytes(last.out);
  } else {
    a.giveBack(std::move(job.output));  // decoded by the reader when it comes to it
  }
  return true;
}

Result<int64_t> VArchiveReader::takeBloc(Ahead& a, Writer* writeto) {
  fillAhead(a);
  auto taken = a.take();
  if (!taken) {
    int8_t code = 0;
    uint32_t length = 0;
    if (Error err = readBlocHead(code, length)) return {0, err};
    return readBlocRest(code, length, writeto);
  }
  Ahead::Item& it = *taken;
  if (it.err) {
    StopDecodeAhead();
    return {0, it.err};
  }
  if (it.pending) {
    auto res = readBlocRest(it.code, it.length, writeto);
    if (res.err) {
      StopDecodeAhead();
    } else {
      a.type = nextBlocType;
      a.blocked = false;
    }
    return res;
  }

  DecodeJob& job = *it.job;
  int64_t written = 0;
  Error err;
  bool idle = true;  // no thread runs the job: its buffers can be reused
  if (writeto == nullptr) {
    // Passed over: decoded in vain, if at all.
    if (it.submitted) idle = a.pool->Drop(job);
  } else {
    bool done = it.submitted && a.pool->Collect(job, *decoders);
    if (!done && job.output) {
      // Not begun: run here into its own output, as a worker would, so
      // that this thread's decoders keep their buffers untouched.
      job.Run(*decoders);
      done = true;
    }
    if (done && job.fits) {
      if (job.size > 0) err = writeto->Write(job.Content());
      if (!err) {
        written = static_cast<int64_t>(job.size);
        err = job.err;
      }
    } else {
      // Its content outgrew the output: decoded again from the payload
      // held, straight into the output.
      MemoryInput in(job.Payload());
      err = DecodePayload(*decoders, job.code, in, *writeto, written);
    }
  }
  if (idle) {
    a.giveBack(std::move(job.payload));
    a.giveBack(std::move(job.output));
  }
  if (!err) err = it.after;
  if (err) {
    StopDecodeAhead();
    return {0, err};
  }
  nextBlocType = it.nextType;
  return {written, {}};
}

}  // namespace vx::varchive
