/*
 * Builds archive streams and compressed payloads for tests. Header, DataWithLength and End note
 * where their block starts, then go through the field writers, which append little-endian bytes to
 * one pending buffer. With a file open, that buffer is written out whenever it reaches a
 * threshold, and Finish must come last; without one, everything stays in memory. The free
 * functions make gzip and LZ4 payloads, correct or deliberately odd, and the sample functions
 * chain these calls into whole archives.
 */
#include "support/archive_builder.h"

#include <lz4.h>
#include <lz4frame.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vx::testing {

namespace {

constexpr size_t kSpillAt = 1 << 20;

[[noreturn]] void cannotWrite(const std::string& path) {
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  std::abort();
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(const std::string& path) : file_(std::fopen(path.c_str(), "wb")), path_(path) {
  if (!file_) cannotWrite(path);
}

// Does nothing for an in-memory builder; otherwise `all` forces out even a small remainder.
// streamed_ grows by what leaves bytes_, so Size() stays the same across a spill.
void ArchiveBuilder::spill(bool all) {
  if (!file_ || (!all && bytes_.size() < kSpillAt)) return;
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size()) cannotWrite(path_);
  streamed_ += bytes_.size();
  bytes_.clear();
}

// A streaming builder needs this call: destruction closes the file but does not write what is
// still in bytes_. A second call finds file_ null and returns.
void ArchiveBuilder::Finish() {
  if (!file_) return;
  spill(true);
  // release() gives up ownership first, so Closer can't close the file again. The result matters
  // because stdio may write its last buffered bytes only here.
  if (std::fclose(file_.release()) != 0) cannotWrite(path_);
}

ArchiveBuilder& ArchiveBuilder::Header(const EntryFields& e) {
  blockStarts_.push_back(static_cast<size_t>(Size()));
  // The fixed fields take 50 bytes, both string lengths included; path and link text come on top,
  // so Dir("d") makes 51.
  U8(0).U8(e.kind).Str(e.path).I64(e.mode).I64(e.size).I32(e.uid).I32(e.gid);
  return I64(e.mtime).I64(e.ctime).Str(e.link);
}

ArchiveBuilder& ArchiveBuilder::Dir(std::string path, int64_t mode) {
  return Header({.kind = 5, .path = std::move(path), .mode = mode});
}

ArchiveBuilder& ArchiveBuilder::File(std::string path, int64_t mode, int64_t size) {
  return Header({.kind = 0, .path = std::move(path), .mode = mode, .size = size});
}

ArchiveBuilder& ArchiveBuilder::Symlink(std::string path, std::string target) {
  return Header({.kind = 2, .path = std::move(path), .mode = 0777, .link = std::move(target)});
}

ArchiveBuilder& ArchiveBuilder::Data(int8_t code, std::string_view payload) {
  return DataWithLength(code, static_cast<uint32_t>(payload.size()), payload);
}

// The payload is written whole whatever `length` says. A length of 10 over 3 bytes makes the
// declared block reach 7 bytes into whatever follows.
ArchiveBuilder& ArchiveBuilder::DataWithLength(int8_t code, uint32_t length, std::string_view payload) {
  blockStarts_.push_back(static_cast<size_t>(Size()));
  return U8(1).U8(static_cast<uint8_t>(code)).U32(length).Raw(payload);
}

ArchiveBuilder& ArchiveBuilder::Gzip(std::string_view content) { return Data(0, GzipMember(content)); }

ArchiveBuilder& ArchiveBuilder::Lz4(std::string_view content) { return Data(1, Lz4Frame(content)); }

ArchiveBuilder& ArchiveBuilder::End() {
  blockStarts_.push_back(static_cast<size_t>(Size()));
  return U8(9);
}

ArchiveBuilder& ArchiveBuilder::U8(uint8_t v) {
  bytes_.push_back(static_cast<char>(v));
  spill();
  return *this;
}

ArchiveBuilder& ArchiveBuilder::I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

ArchiveBuilder& ArchiveBuilder::U32(uint32_t v) {
  // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::I64(int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(u >> (8 * i)));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Str(std::string_view s) {
  return I32(static_cast<int32_t>(s.size())).Raw(s);
}

ArchiveBuilder& ArchiveBuilder::Raw(std::string_view bytes) {
  if (file_ && bytes.size() >= kSpillAt) {
    // Large payloads go straight out, without a copy in between.
    spill(true);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) cannotWrite(path_);
    streamed_ += bytes.size();
    return *this;
  }
  bytes_.append(bytes);
  spill();
  return *this;
}

void ArchiveBuilder::WriteTo(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  if (!f) cannotWrite(path);
}

std::string GzipMember(std::string_view content) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  // The single deflate call below must finish the stream, so the buffer is sized for the worst
  // case, with 32 bytes of slack.
  std::string out(deflateBound(&zs, content.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string WithBadCrc(std::string gzipMember) {
  // The trailer is 4 CRC bytes, then 4 length bytes, so size - 6 is the third CRC byte. XOR with a
  // nonzero value is sure to change it.
  gzipMember[gzipMember.size() - 6] ^= 0x55;  // inside the CRC-32, before the length
  return gzipMember;
}

std::string Lz4Frame(std::string_view content) {
  std::string out(LZ4F_compressFrameBound(content.size(), nullptr), '\0');
  size_t n = LZ4F_compressFrame(out.data(), out.size(), content.data(), content.size(), nullptr);
  if (LZ4F_isError(n)) std::abort();
  out.resize(n);
  return out;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Noise(size_t n) {
  std::string s(n, '\0');
  // Xorshift needs a nonzero start, as zero would stay zero; a constant one makes each call repeat
  // the same sequence.
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string GzipMemberWith(std::string_view content, const GzipHeader& h, int level) {
  uint8_t flg = h.moreFlags;
  if (h.hcrc != HeaderCrc::None) flg |= 0x02;
  if (!h.extra.empty()) flg |= 0x04;
  if (!h.name.empty()) flg |= 0x08;
  if (!h.comment.empty()) flg |= 0x10;
  // Magic, method 8 (deflate), flags, a zero 4-byte time, no extra flags, and 3 for Unix: ten
  // bytes.
  std::string out = {'\x1f', '\x8b', 8, static_cast<char>(flg), 0, 0, 0, 0, 0, 3};
  if (!h.extra.empty()) {
    // Two-byte little-endian length: 300 bytes give 2c 01.
    out += static_cast<char>(h.extra.size() & 0xff);
    out += static_cast<char>(h.extra.size() >> 8);
    out += h.extra;
  }
  if (!h.name.empty()) out.append(h.name).push_back('\0');
  if (!h.comment.empty()) out.append(h.comment).push_back('\0');
  if (h.hcrc != HeaderCrc::None) {
    // FirstTenBytes differs from Whole only when an optional field follows the fixed part; without
    // one, out.size() is 10 too and both choices agree.
    size_t covered = h.hcrc == HeaderCrc::Whole ? out.size() : 10;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(covered));
    out += static_cast<char>(crc & 0xff);
    out += static_cast<char>((crc >> 8) & 0xff);
  }

  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string body(deflateBound(&zs, content.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(body.data());
  zs.avail_out = static_cast<uInt>(body.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
  body.resize(zs.total_out);
  deflateEnd(&zs);

  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
  return out + body + Le32(static_cast<uint32_t>(crc)) + Le32(static_cast<uint32_t>(content.size()));
}

std::string Lz4FrameWith(std::string_view content, const Lz4Prefs& p) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = static_cast<LZ4F_blockSizeID_t>(p.blockSizeId);
  prefs.frameInfo.blockMode = p.linked ? LZ4F_blockLinked : LZ4F_blockIndependent;
  prefs.frameInfo.blockChecksumFlag = p.blockChecksum ? LZ4F_blockChecksumEnabled : LZ4F_noBlockChecksum;
  prefs.frameInfo.contentChecksumFlag = p.contentChecksum ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  // liblz4 takes 0 as unknown, so empty content, or a declaredSize of 0, puts no size in the
  // header.
  if (p.contentSize) prefs.frameInfo.contentSize = content.size();
  bool lie = p.declaredSize >= 0;
  if (lie) {
    // The false-size path writes its own end mark and adds no content checksum after it.
    if (p.contentChecksum) std::abort();
    prefs.frameInfo.contentSize = static_cast<unsigned long long>(p.declaredSize);
  }
  LZ4F_cctx* cctx = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&cctx, LZ4F_VERSION))) std::abort();
  std::string out(LZ4F_compressBound(content.size(), &prefs) + LZ4F_HEADER_SIZE_MAX + 16, '\0');
  size_t n = LZ4F_compressBegin(cctx, out.data(), out.size(), &prefs);
  if (LZ4F_isError(n)) std::abort();
  size_t k = LZ4F_compressUpdate(cctx, out.data() + n, out.size() - n, content.data(), content.size(), nullptr);
  if (LZ4F_isError(k)) std::abort();
  n += k;
  // The library refuses to close a frame whose declared size is wrong.
  k = lie ? LZ4F_flush(cctx, out.data() + n, out.size() - n, nullptr)
          : LZ4F_compressEnd(cctx, out.data() + n, out.size() - n, nullptr);
  if (LZ4F_isError(k)) std::abort();
  n += k;
  LZ4F_freeCompressionContext(cctx);
  out.resize(n);
  // This zero word is the frame's end mark, which LZ4F_flush does not write.
  if (lie) out += Le32(0);
  return out;
}

std::string Lz4Skippable(std::string_view bytes, uint8_t n) {
  // Only the low four bits of n count: 3 and 0x13 both give the magic 0x184d2a53.
  return Le32(0x184d2a50u | (n & 0xfu)) + Le32(static_cast<uint32_t>(bytes.size())) + std::string(bytes);
}

std::string Lz4LegacyBlock(std::string_view content) {
  std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(content.size()))), '\0');
  int n = LZ4_compress_default(content.data(), out.data(), static_cast<int>(content.size()),
                               static_cast<int>(out.size()));
  if (n <= 0) std::abort();
  out.resize(static_cast<size_t>(n));
  return Le32(static_cast<uint32_t>(n)) + out;
}

std::string Lz4LegacyFrame(std::string_view content, size_t blockSize) {
  std::string out = Le32(kLz4LegacyMagic);
  // blockSize must be above zero, or `at` never advances. Ten bytes at blockSize 4 give blocks of
  // 4, 4 and 2; empty content leaves the magic alone.
  for (size_t at = 0; at < content.size(); at += blockSize) {
    out += Lz4LegacyBlock(content.substr(at, blockSize));
  }
  return out;
}

std::string WorkedExample() {
  ArchiveBuilder b;
  // 51 bytes for the directory, 57 for the file header, 9 for the data block and 1 for the end
  // mark: 118.
  b.Dir("d", 0755).File("d/a.txt", 0644, 3).Stored("hi\n").End();
  return b.Bytes();
}

std::map<std::string, std::string> SampleFiles() {
  std::string poem;
  for (int i = 1; i <= 40; ++i) {
    poem += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
  }
  return {
      {"sample/README.txt",
       "This is the sample archive of unvarch.\n"
       "List it with:    vxstore list examples/sample.var\n"
       "Extract it with: vxstore extract examples/sample.var -p out\n"},
      {"sample/docs/poem.txt", poem},
      {"sample/bin/hello.sh", "#!/bin/sh\necho \"hello from the sample archive\"\n"},
      {"sample/docs/empty.txt", ""},
  };
}

std::string SampleArchive() {
  auto files = SampleFiles();
  const std::string& readme = files["sample/README.txt"];
  const std::string& poem = files["sample/docs/poem.txt"];
  const std::string& script = files["sample/bin/hello.sh"];

  ArchiveBuilder b;
  // The poem is cut in half between a gzip and an LZ4 block, so one file's content spans two
  // codes, while empty.txt has a header and no data block.
  b.Dir("sample", 0755)
      .File("sample/README.txt", 0644, static_cast<int64_t>(readme.size()))
      .Stored(readme)
      .Dir("sample/docs", 0755)
      .File("sample/docs/poem.txt", 0644, static_cast<int64_t>(poem.size()))
      .Gzip(poem.substr(0, poem.size() / 2))
      .Lz4(poem.substr(poem.size() / 2))
      .Dir("sample/bin", 0755)
      .File("sample/bin/hello.sh", 0755, static_cast<int64_t>(script.size()))
      .Lz4(script)
      .File("sample/docs/empty.txt", 0600)
      .Symlink("sample/latest.txt", "docs/poem.txt")
      .End();
  return b.Bytes();
}

}  // namespace vx::testing

namespace vx::testing {

ArchiveBuilder SmallArchive() {
  ArchiveBuilder b;
  // s/l gets two blocks of code 1, an LZ4 frame and then a legacy frame. The File calls leave the
  // header's size at 0.
  b.Dir("s")
      .File("s/g")
      .Gzip("gz\n")
      .File("s/l")
      .Lz4("lz\n")
      .Data(1, Lz4LegacyFrame("old\n"))
      .File("s/t", 0755)
      .Stored("st\n")
      .Symlink("s/k", "t")
      .End();
  return b;
}

}  // namespace vx::testing
