// Writes the benchmark workloads: VArchive archives from the test builder,
// and for the synthetic ones the same entries as a tar archive for the peers.
//
//   bench_workload big OUTDIR MIB
//     About MIB MiB of real files from /usr/lib and /usr/share, in 1 MiB data
//     blocks: OUTDIR/big-gzip.var (gzip -6 members), big-lz4.var (LZ4 frames,
//     4 MiB block maximum, content checksum) and stored.var. OUTDIR/big.list
//     names the directories and files, relative to /, in archive order (for
//     tar -T), OUTDIR/big.files only the files (for the single-stream peers).
//   bench_workload small OUTDIR FILES DIRS
//     FILES files of 0.5 to 4 KiB in DIRS directories, stored:
//     OUTDIR/small.var and OUTDIR/small.tar.
//   bench_workload list OUTDIR ENTRIES MIB
//     ENTRIES entries (one directory per thousand, the rest files) carrying
//     MIB MiB of stored payload: OUTDIR/list.var and OUTDIR/list.tar.
//   bench_workload flat OUTDIR ENTRIES
//     ENTRIES entries (one directory per thousand, the rest files of 64 to
//     1024 bytes), stored: OUTDIR/flat-ENTRIES.var and flat-ENTRIES.tar.
//   bench_workload deep OUTDIR LEVELS
//     A chain of LEVELS directories, each holding one file of 16 to 64 bytes:
//     OUTDIR/deep-LEVELS.var. Only the files are entries, so each directory
//     comes as the parent of its file; a path grows by two bytes a level.
//
// The tar archives are padded to whole 10 KiB records, as GNU tar writes
// them.
//
// Archives are streamed to their files, so the payload never has to fit in
// memory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using vx::testing::ArchiveBuilder;
using vx::testing::EntryFields;

constexpr size_t kBlock = 1 << 20;
constexpr int64_t kMtime = 1700000000;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_workload: %s\n", what.c_str());
  std::exit(1);
}

// A minimal ustar writer: names below 100 bytes, regular files and
// directories only.
class TarWriter {
 public:
  static constexpr size_t kRecord = 20 * 512;

  explicit TarWriter(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), path_(path) {
    if (!f_) die("cannot write " + path);
  }
  ~TarWriter() {
    // Two zero blocks end the archive, then zeros up to the record.
    static const char zeros[kRecord] = {};
    put(zeros, 1024);
    put(zeros, (kRecord - written_ % kRecord) % kRecord);
    if (std::fclose(f_) != 0) die("cannot write " + path_);
  }

  void Dir(const std::string& name) { header(name + "/", 0755, 0, '5'); }
  void File(const std::string& name, std::string_view content) {
    header(name, 0644, content.size(), '0');
    put(content.data(), content.size());
    static const char zeros[512] = {};
    if (size_t pad = (512 - content.size() % 512) % 512) put(zeros, pad);
  }

 private:
  void put(const char* p, size_t n) {
    if (std::fwrite(p, 1, n, f_) != n) die("cannot write " + path_);
    written_ += n;
  }
  static void octal(char* field, size_t width, uint64_t v) {
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
  }
  void header(const std::string& name, unsigned mode, uint64_t size, char type) {
    if (name.size() >= 100) die("name too long for ustar: " + name);
    char h[512] = {};
    std::memcpy(h, name.data(), name.size());
    octal(h + 100, 8, mode);
    octal(h + 108, 8, 1000);
    octal(h + 116, 8, 1000);
    octal(h + 124, 12, size);
    octal(h + 136, 12, kMtime);
    std::memset(h + 148, ' ', 8);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    put(h, sizeof h);
  }

  std::FILE* f_;
  std::string path_;
  uint64_t written_ = 0;
};

// Text-like bytes that compress somewhat, the same for the same seed.
std::string filler(size_t n, uint32_t seed) {
  static const char* words[] = {"archive ", "block ", "entry ", "the ", "of ", "payload ", "stream ",
                                "directory ", "file ", "data\n", "0x1f8b ", "header "};
  std::string s;
  s.reserve(n + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += words[x % 12];
    if (x % 7 == 0) s += std::to_string(x % 100000);
  }
  s.resize(n);
  return s;
}

// Real files: regular files of 16 KiB to 32 MiB from /usr/lib and
// /usr/share, sorted by path and sampled evenly until `target` bytes.
std::vector<fs::path> pickFiles(uint64_t target) {
  std::vector<std::pair<fs::path, uint64_t>> all;
  for (const char* root : {"/usr/lib", "/usr/share"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec)) {
      if (ec) break;
      const auto& e = *it;
      if (e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
      uint64_t size = e.file_size(ec);
      std::string p = e.path().string();
      if (ec || size < (16 << 10) || size > (32 << 20) || p.size() > 90) continue;
      all.emplace_back(e.path(), size);
    }
  }
  std::sort(all.begin(), all.end());
  uint64_t total = 0;
  for (const auto& [p, s] : all) total += s;
  double stride = std::max(1.0, static_cast<double>(total) / static_cast<double>(target));
  std::vector<fs::path> picked;
  uint64_t got = 0;
  for (double at = 0; at < all.size() && got < target; at += stride) {
    const auto& [p, s] = all[static_cast<size_t>(at)];
    picked.push_back(p);
    got += s;
  }
  return picked;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!f.good() && !f.eof()) die("cannot read " + p.string());
  return s;
}

int big(const std::string& out, uint64_t mib) {
  auto files = pickFiles(mib << 20);
  ArchiveBuilder gz(out + "/big-gzip.var"), lz(out + "/big-lz4.var"), st(out + "/stored.var");
  std::ofstream list(out + "/big.list"), only(out + "/big.files");
  std::set<std::string> dirs;
  uint64_t bytes = 0;
  vx::testing::Lz4Prefs lzPrefs{.blockSizeId = 7, .contentChecksum = true};
  for (const auto& p : files) {
    std::string rel = p.relative_path().string();
    // Parents first, each once, as tar -T lists them.
    std::vector<std::string> missing;
    for (fs::path d = fs::path(rel).parent_path(); !d.empty(); d = d.parent_path()) {
      if (dirs.count(d.string())) break;
      missing.push_back(d.string());
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      dirs.insert(*it);
      for (ArchiveBuilder* b : {&gz, &lz, &st}) b->Dir(*it);
      list << *it << '\n';
    }
    struct stat sb {};
    if (::stat(p.c_str(), &sb) != 0) die("cannot stat " + p.string());
    std::string content = slurp(p);
    EntryFields e{.kind = 0,
                  .path = rel,
                  .mode = static_cast<int64_t>(sb.st_mode & 0777) | 0100000,
                  .size = static_cast<int64_t>(content.size()),
                  .mtime = sb.st_mtime,
                  .ctime = sb.st_ctime};
    for (ArchiveBuilder* b : {&gz, &lz, &st}) b->Header(e);
    for (size_t at = 0; at < content.size(); at += kBlock) {
      std::string_view piece = std::string_view(content).substr(at, kBlock);
      gz.Data(0, vx::testing::GzipMember(piece));
      lz.Data(1, vx::testing::Lz4FrameWith(piece, lzPrefs));
      st.Stored(piece);
    }
    list << rel << '\n';
    only << p.string() << '\n';
    bytes += content.size();
  }
  for (ArchiveBuilder* b : {&gz, &lz, &st}) b->End().Finish();
  std::printf("big: %zu files in %zu directories, %.1f MiB\n", files.size(), dirs.size(),
              static_cast<double>(bytes) / (1 << 20));
  return 0;
}

int small(const std::string& out, int files, int dirCount) {
  ArchiveBuilder b(out + "/small.var");
  TarWriter tar(out + "/small.tar");
  for (int d = 0; d < dirCount; ++d) {
    std::string dir = "small/d" + std::to_string(d);
    b.Dir(dir);
    tar.Dir(dir);
    for (int f = d; f < files; f += dirCount) {
      uint32_t seed = static_cast<uint32_t>(f) + 1;
      size_t size = 512 + (seed * 2654435761u >> 8) % (3584 + 1);
      std::string name = dir + "/f" + std::to_string(f) + ".txt";
      std::string content = filler(size, seed);
      b.File(name, 0644, static_cast<int64_t>(size)).Stored(content);
      tar.File(name, content);
    }
  }
  b.End().Finish();
  std::printf("small: %d files in %d directories\n", files, dirCount);
  return 0;
}

int list(const std::string& out, int entries, uint64_t mib) {
  ArchiveBuilder b(out + "/list.var");
  TarWriter tar(out + "/list.tar");
  int dirCount = std::max(1, entries / 1000);
  int files = entries - dirCount;
  size_t each = static_cast<size_t>((mib << 20) / static_cast<uint64_t>(files));
  // One content for all: what is measured is the walk over the entries.
  std::string content = filler(each, 7);
  for (int d = 0; d < dirCount; ++d) {
    std::string dir = "list/d" + std::to_string(d);
    b.Dir(dir);
    tar.Dir(dir);
    for (int f = d; f < files; f += dirCount) {
      std::string name = dir + "/f" + std::to_string(f);
      b.File(name, 0644, static_cast<int64_t>(each)).Stored(content);
      tar.File(name, content);
    }
  }
  b.End().Finish();
  std::printf("list: %d entries, %.1f MiB of payload\n", entries,
              static_cast<double>(each) * files / (1 << 20));
  return 0;
}

int flat(const std::string& out, int entries) {
  std::string base = out + "/flat-" + std::to_string(entries);
  ArchiveBuilder b(base + ".var");
  TarWriter tar(base + ".tar");
  int dirCount = std::max(1, entries / 1000);
  int files = entries - dirCount;
  for (int d = 0; d < dirCount; ++d) {
    std::string dir = "flat/d" + std::to_string(d);
    b.Dir(dir);
    tar.Dir(dir);
    for (int f = d; f < files; f += dirCount) {
      uint32_t seed = static_cast<uint32_t>(f) + 1;
      size_t size = 64 + (seed * 2654435761u >> 8) % (960 + 1);
      std::string name = dir + "/f" + std::to_string(f);
      std::string content = filler(size, seed);
      b.File(name, 0644, static_cast<int64_t>(size)).Stored(content);
      tar.File(name, content);
    }
  }
  b.End().Finish();
  std::printf("flat: %d entries in %d directories\n", entries, dirCount);
  return 0;
}

int deep(const std::string& out, int levels) {
  ArchiveBuilder b(out + "/deep-" + std::to_string(levels) + ".var");
  std::string dir;
  for (int i = 0; i < levels; ++i) {
    dir += "a/";
    uint32_t seed = static_cast<uint32_t>(i) + 1;
    std::string content = filler(16 + (seed * 2654435761u >> 8) % (48 + 1), seed);
    b.File(dir + "f", 0644, static_cast<int64_t>(content.size())).Stored(content);
  }
  b.End().Finish();
  std::printf("deep: %d levels, %.1f MiB\n", levels, static_cast<double>(b.Size()) / (1 << 20));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "big") return big(a[1], std::stoull(a[2]));
  if (a.size() == 4 && a[0] == "small") return small(a[1], std::stoi(a[2]), std::stoi(a[3]));
  if (a.size() == 4 && a[0] == "list") return list(a[1], std::stoi(a[2]), std::stoull(a[3]));
  if (a.size() == 3 && a[0] == "flat") return flat(a[1], std::stoi(a[2]));
  if (a.size() == 3 && a[0] == "deep") return deep(a[1], std::stoi(a[2]));
  std::fprintf(stderr,
               "usage: bench_workload big OUTDIR MIB | small OUTDIR FILES DIRS | list OUTDIR ENTRIES MIB\n"
               "       | flat OUTDIR ENTRIES | deep OUTDIR LEVELS\n");
  return 2;
}
