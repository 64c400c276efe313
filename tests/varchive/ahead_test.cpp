#include "varchive/ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "varchive/decode.h"
#include "varchive/reader.h"
#include "varchive/source.h"
#include "decode_fixtures.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::Decoded;
using vx::testing::FullDiskWriter;
using vx::testing::GzipMember;
using vx::testing::Lz4Frame;
using vx::testing::Lz4LegacyFrame;
using vx::testing::Mixed;
using vx::testing::StripLogPrefixes;

// The data blocks of an archive in order, as the reader meets them.
std::vector<BlocAt> blocksOf(const std::string& archive) {
  BytesSource src(archive);
  auto r = NewVArchiveReader(src);
  std::vector<BlocAt> blocks;
  for (;;) {
    if (r->nextBlocType == DataBloc) {
      auto [b, err] = r->PassBloc();
      EXPECT_FALSE(err) << err.Message();
      if (err) break;
      blocks.push_back(b);
    } else if (r->nextBlocType == HeaderBloc) {
      auto [kind, err] = r->PassHeader();
      EXPECT_FALSE(err) << err.Message();
      if (err) break;
    } else {
      break;
    }
  }
  return blocks;
}

// What the reader's own decoding of a block gives.
Decoded direct(const std::string& archive, const BlocAt& b) {
  Decoded d;
  StringWriter out;
  MemoryInput in(std::string_view(archive).substr(b.at, b.length));
  d.err = DecodePayload(b.code, in, out, d.written);
  d.out = std::move(out.data);
  return d;
}

// Decoding ahead over an archive, started as the reader starts it: at the
// first block, which nothing has been found ahead for yet. Each block is
// then taken once the worker has done all it may, so that what was decoded
// ahead does not depend on timing.
struct Ahead {
  explicit Ahead(std::string bytes)
      : archive(std::move(bytes)), blocks(blocksOf(archive)), src(archive), ahead(DecodeAhead::New(src)) {
    StringWriter out;
    int64_t written = 0;
    Error err;
    EXPECT_FALSE(ahead->Take(blocks.at(0), out, written, err));
  }
  // Whether block i came decoded ahead; if so, what it gave.
  bool Take(size_t i, Writer& out, Decoded& got) {
    ahead->Settle();
    return ahead->Take(blocks.at(i), out, got.written, got.err);
  }

  std::string archive;
  std::vector<BlocAt> blocks;
  BytesSource src;
  std::unique_ptr<DecodeAhead> ahead;
};

std::string corrupted(std::string gz) {
  gz[gz.size() - 6] ^= 0x55;  // inside the CRC-32: data, then the failure
  return gz;
}

// Blocks of every sort the worker meets, each taken in turn once the worker
// has done all it may: decoded ahead or left to the reader, never otherwise
// than the reader's own decoding.
TEST(DecodeAhead, TakesEachBlockAsTheReaderWouldDecodeIt) {
  std::string big(DecodeAhead::kSlot + 1, 'z');  // decodes to more than a slot holds
  std::string incompressible = vx::testing::Noise(DecodeAhead::kSlot + 4096);
  ArchiveBuilder a;
  a.File("f1").Gzip(Mixed(100000, 1)).Lz4(Mixed(70000, 2)).Stored("plain");
  a.File("f2").Data(GzipCompression, corrupted(GzipMember(Mixed(50000, 3))));
  a.File("f3").Data(Lz4Compression, Lz4LegacyFrame(Mixed(30000, 4)));
  a.File("f4").Gzip(big).Gzip(Mixed(DecodeAhead::kSlot, 5));
  a.Dir("d").Gzip("after a directory");
  a.File("f5").Gzip(incompressible).Data(GzipCompression, "not gzip at all").Lz4("");
  a.End();
  Ahead ahead(a.Bytes());
  ASSERT_EQ(ahead.blocks.size(), 11u);

  struct Want {
    size_t block;
    bool ahead;
  };
  const Want wants[] = {
      {1, true},    // LZ4 frame
      {3, true},    // gzip with a bad CRC: its content, then the failure
      {4, false},   // legacy LZ4: left to the reader
      {5, false},   // more than a slot
      {6, true},    // exactly a slot
      {7, false},   // after a directory: never extracted
      {8, false},   // a payload larger than a slot
      {9, true},    // not gzip
      {10, true},   // empty LZ4 payload
  };
  for (const Want& w : wants) {
    SCOPED_TRACE("block " + std::to_string(w.block));
    StringWriter out;
    Decoded got;
    bool taken = ahead.Take(w.block, out, got);
    EXPECT_EQ(taken, w.ahead);
    if (!taken) continue;
    Decoded want = direct(ahead.archive, ahead.blocks[w.block]);
    EXPECT_EQ(out.data, want.out);
    EXPECT_EQ(got.written, want.written);
    EXPECT_EQ(got.err.Message(), want.err.Message());
  }
}

// The output refuses: its own error comes back, after what it took.
TEST(DecodeAhead, ARefusedWriteReturnsTheOutputsOwnError) {
  std::string content = Mixed(300000, 9);
  Ahead ahead(ArchiveBuilder().File("f").Gzip("first").Gzip(content).Lz4(content).End().Bytes());
  for (size_t i : {1, 2}) {
    FullDiskWriter out(0);
    Decoded got;
    ASSERT_TRUE(ahead.Take(i, out, got));
    EXPECT_EQ(got.err.Message(), "write out/big.bin: no space left on device");
    EXPECT_EQ(got.written, 0);
  }
}

// The reader passes over blocks of entries it does not extract: the blocks
// found ahead for them are let go, and what comes after is still right.
TEST(DecodeAhead, BlocksPassedOverAreLetGo) {
  ArchiveBuilder a;
  for (int i = 0; i < 8; ++i) a.File("f" + std::to_string(i)).Gzip(Mixed(20000, i + 20));
  Ahead ahead(a.End().Bytes());
  for (size_t i : {3, 4, 7}) {
    StringWriter out;
    Decoded got;
    ASSERT_TRUE(ahead.Take(i, out, got)) << i;
    EXPECT_EQ(out.data, direct(ahead.archive, ahead.blocks[i]).out) << i;
    EXPECT_FALSE(got.err) << got.err.Message();
  }
}

TEST(DecodeAhead, OnlyForSourcesReadableAnywhere) {
  vx::testing::TrickleSource pipe(std::string("x"), 1);
  EXPECT_EQ(DecodeAhead::New(pipe), nullptr);
}

struct Node {
  std::string path;
  unsigned mode;
  int64_t mtime;
  std::string content;  // a file's bytes or a link's target
  bool operator==(const Node&) const = default;
};

std::vector<Node> treeOf(const std::string& root) {
  std::vector<Node> nodes;
  if (!std::filesystem::exists(root)) return nodes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    Node n{e.path().string().substr(root.size()), st.st_mode, 0, {}};
    if (S_ISREG(st.st_mode)) {
      // A file whose extraction failed keeps the time it was written at,
      // which differs from run to run: only the archive's time is compared.
      n.mtime = st.st_mtime == vx::testing::EntryFields{}.mtime ? st.st_mtime : -1;
      n.content = vx::testing::ReadFile(e.path());
    } else if (S_ISLNK(st.st_mode)) {
      n.content = std::filesystem::read_symlink(e.path()).string();
    }
    nodes.push_back(std::move(n));
  }
  std::sort(nodes.begin(), nodes.end(), [](const Node& x, const Node& y) { return x.path < y.path; });
  return nodes;
}

struct Outcome {
  std::string err;
  std::string log;
  std::vector<Node> tree;
};

class ExtractAhead : public vx::testing::TempDirTest {
 protected:
  Outcome extract(const std::string& archive, bool ahead, const std::string& dest) {
    std::string file = P("a.var");
    vx::testing::WriteFile(file, archive);
    FILE* f = fopen(file.c_str(), "rb");
    FdSource src(fileno(f), file);
    auto r = NewVArchiveReader(src);
    r->SetDecodeAhead(ahead);
    ::testing::internal::CaptureStderr();
    Error err = r->Extract(dest, {});
    Outcome o{err.Message(), StripLogPrefixes(::testing::internal::GetCapturedStderr()), treeOf(dest)};
    fclose(f);
    // The log names the destination; both runs must read alike.
    for (size_t at; (at = o.log.find(dest)) != std::string::npos;) o.log.replace(at, dest.size(), "OUT/");
    return o;
  }
};

// Whole extractions with and without decoding ahead end alike: the same
// files, modes, times, contents, log and error, whatever the worker managed
// to do meanwhile. Each archive mixes what the worker may meet.
TEST_F(ExtractAhead, SameOutcomeWithAndWithout) {
  auto many = [](ArchiveBuilder& a, int from, int n) {
    for (int i = from; i < from + n; ++i) {
      std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      a.File(name, 0600 + i % 64);
      if (i % 4 == 0) a.Lz4(Mixed(40000 + i * 1000, i));
      a.Gzip(Mixed(60000 + i * 500, i + 100));
      if (i % 5 == 0) a.Stored("tail");
    }
  };
  struct Case {
    const char* name;
    std::function<void(ArchiveBuilder&)> build;
  };
  const Case cases[] = {
      {"all good", [&](ArchiveBuilder& a) { many(a, 0, 30); }},
      {"bad block in an extracted file",
       [&](ArchiveBuilder& a) {
         many(a, 0, 10);
         a.File("bad").Gzip("kept").Data(GzipCompression, corrupted(GzipMember(Mixed(9000)))).Gzip("never");
         many(a, 10, 5);
       }},
      {"bad blocks in entries not extracted",
       [&](ArchiveBuilder& a) {
         many(a, 0, 6);
         a.File("../outside").Gzip(Mixed(5000)).Data(GzipCompression, "junk");
         a.Dir("dir").Data(Lz4Compression, "junk");
         many(a, 6, 6);
       }},
      {"cut inside a payload",
       [&](ArchiveBuilder& a) {
         many(a, 0, 8);
         a.File("cut").Gzip(Mixed(4000)).DataWithLength(GzipCompression, 1 << 20, GzipMember(Mixed(5000)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder a;
    c.build(a);
    if (std::string(c.name) != "cut inside a payload") a.End();
    Outcome without = extract(a.Bytes(), false, P("plain") + "/");
    for (int round = 0; round < 3; ++round) {
      Outcome with = extract(a.Bytes(), true, P("ahead" + std::to_string(round)) + "/");
      EXPECT_EQ(with.err, without.err);
      EXPECT_EQ(with.log, without.log);
      EXPECT_TRUE(with.tree == without.tree) << "trees differ in round " << round;
    }
    EXPECT_FALSE(without.tree.empty());
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directories(Dir());
  }
}

}  // namespace
}  // namespace vx::varchive
