// decode_payload CODE FILE: decodes FILE as the payload of one data block
// (CODE gzip, lz4 or stored) through VArchiveReader::ReadBloc, to standard
// output. FILE is read the way an archive is: from the file, whole, before
// decoding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/io.h"
#include "format/reader.h"
#include "format/source.h"

namespace {

using vx::Result;
using vx::varchive::Source;

// The block's type byte, code and length, then the file.
class BlockSource : public Source {
 public:
  BlockSource(std::string head, Source& body) : head_(std::move(head)), body_(body) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (at_ < head_.size()) {
      size_t k = std::min(n, head_.size() - at_);
      std::memcpy(buf, head_.data() + at_, k);
      at_ += k;
      return {k, {}};
    }
    return body_.Read(buf, n);
  }
  std::optional<uint64_t> Remaining() const override {
    auto rest = body_.Remaining();
    if (!rest) return std::nullopt;
    return *rest + (head_.size() - at_);
  }

 private:
  std::string head_;
  size_t at_ = 0;
  Source& body_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: decode_payload gzip|lz4|stored FILE\n");
    return 2;
  }
  std::string code = argv[1];
  int8_t c = code == "gzip"     ? vx::varchive::GzipCompression
             : code == "lz4"    ? vx::varchive::Lz4Compression
             : code == "stored" ? vx::varchive::NoCompression
                                : -1;
  int fd = ::open(argv[2], O_RDONLY);
  struct stat st {};
  if (c < 0 || fd < 0 || ::fstat(fd, &st) != 0 || st.st_size > 0xffffffffLL) {
    std::fprintf(stderr, "decode_payload: bad code or file %s\n", argv[2]);
    return 2;
  }
  auto size = static_cast<uint32_t>(st.st_size);
  std::string head = {1, static_cast<char>(c), static_cast<char>(size), static_cast<char>(size >> 8),
                      static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
  vx::varchive::FdSource file(fd, argv[2]);
  BlockSource src(std::move(head), file);
  auto reader = vx::varchive::NewVArchiveReader(src);
  vx::FdWriter out(STDOUT_FILENO, "/dev/stdout");
  auto r = reader->ReadBloc(&out);
  if (r.err) {
    std::fprintf(stderr, "decode_payload: %s\n", r.err.Message().c_str());
    return 1;
  }
  std::fprintf(stderr, "%lld bytes\n", static_cast<long long>(r.value));
  return 0;
}
