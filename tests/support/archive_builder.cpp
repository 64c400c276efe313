#include "support/archive_builder.h"

#include <lz4frame.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vx::testing {

ArchiveBuilder& ArchiveBuilder::Header(const EntryFields& e) {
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

ArchiveBuilder& ArchiveBuilder::DataWithLength(int8_t code, uint32_t length, std::string_view payload) {
  return U8(1).U8(static_cast<uint8_t>(code)).U32(length).Raw(payload);
}

ArchiveBuilder& ArchiveBuilder::Gzip(std::string_view content) { return Data(0, GzipMember(content)); }

ArchiveBuilder& ArchiveBuilder::Lz4(std::string_view content) { return Data(1, Lz4Frame(content)); }

ArchiveBuilder& ArchiveBuilder::End() { return U8(9); }

ArchiveBuilder& ArchiveBuilder::U8(uint8_t v) {
  bytes_.push_back(static_cast<char>(v));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }

ArchiveBuilder& ArchiveBuilder::U32(uint32_t v) {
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
  bytes_.append(bytes);
  return *this;
}

void ArchiveBuilder::WriteTo(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string GzipMember(std::string_view content) {
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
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

std::string Lz4Frame(std::string_view content) {
  std::string out(LZ4F_compressFrameBound(content.size(), nullptr), '\0');
  size_t n = LZ4F_compressFrame(out.data(), out.size(), content.data(), content.size(), nullptr);
  if (LZ4F_isError(n)) std::abort();
  out.resize(n);
  return out;
}

std::string WorkedExample() {
  ArchiveBuilder b;
  b.Dir("d", 0755).File("d/a.txt", 0644, 3).Stored("hi\n").End();
  return b.Bytes();
}

}  // namespace vx::testing
