/*
 * Builds small archives in memory, reads them back through VArchiveReader and compares entries,
 * payloads and errors with what went in. NewVArchiveReader already reads the first block's type,
 * and from then on nextBlocType names the block to come: Next passes over data blocks until it
 * meets a header, while ReadBloc works only when a data block is due. The source has to outlive
 * the reader, which goes on reading from it. Several tests feed one archive to pipe-like and to
 * seekable sources, because skipping works differently there but must give the same result. The
 * last tests move block edges and cuts across the 256 KiB read buffer.
 */
#include "format/reader.h"
#include "list/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_builder.h"
#include "support/sources.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;
using vx::testing::TrickleSource;

// Keeps a source and its reader together. Members are built in the order they are declared and
// destroyed in reverse, so src must stay above reader: the constructor already reads from it.
struct Opened {
  explicit Opened(std::string bytes) : src(std::move(bytes)), reader(NewVArchiveReader(src)) {}
  TrickleSource src;
  std::unique_ptr<VArchiveReader> reader;
};

TEST(Reader, WorkedExampleIsByteExact) {
  std::string b = vx::testing::WorkedExample();
  // The size adds up from the blocks: a header takes 50 bytes plus its path, so 51 for "d" and 57
  // for "d/a.txt"; the data block takes 6 bytes plus 3 of payload, and the end marker 1. 51 + 57 +
  // 9 + 1 = 118.
  ASSERT_EQ(b.size(), 118u);
  EXPECT_EQ(b.substr(0, 7), std::string("\x00\x05\x01\x00\x00\x00\x64", 7));
  // Offset 31 is where the modification time of the first header starts: type, kind, path length,
  // one path byte, mode, size and two owner ids take 1+1+4+1+8+8+4+4 bytes. Read from the low byte
  // up, 0x6553F100 is 1700000000.
  EXPECT_EQ(b.substr(31, 8), std::string("\x00\xF1\x53\x65\x00\x00\x00\x00", 8));
  EXPECT_EQ(b.substr(108, 6), std::string("\x01\x09\x03\x00\x00\x00", 6));
  EXPECT_EQ(b.back(), '\x09');
}

TEST(Reader, WorkedExampleYieldsTwoEntriesThenEnd) {
  Opened o(vx::testing::WorkedExample());
  ASSERT_TRUE(o.reader);
  auto [d, err1] = o.reader->Next();
  ASSERT_FALSE(err1) << err1.Message();
  EXPECT_EQ(d.Path, "d");
  EXPECT_EQ(d.Type, "Dir");
  EXPECT_EQ(d.Meta.Mode, 0755);
  EXPECT_EQ(d.Meta.UID, 1000);
  EXPECT_EQ(d.Meta.Gid, 1000);
  EXPECT_EQ(d.Meta.StMtime, 1700000000);
  EXPECT_EQ(d.Meta.StCtime, 1700000000);

  auto [f, err2] = o.reader->Next();
  ASSERT_FALSE(err2) << err2.Message();
  EXPECT_EQ(f.Path, "d/a.txt");
  EXPECT_EQ(f.Type, "File");
  EXPECT_EQ(f.Meta.StSize, 3);
  // Returning a header also fetches the type of the block behind it, which is how a caller knows
  // that ReadBloc may be called now.
  EXPECT_EQ(o.reader->nextBlocType, DataBloc);

  // The first of these calls still has to pass over the unread payload of d/a.txt before it finds
  // the end marker. The others show that the end is reported again on every further call.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(o.reader->Next().err.Is(EndOfStream()));
}

TEST(Reader, EmptySourceAndEndMarkerAreEmptyArchives) {
  // The 0xff bytes behind the marker are no valid block type, so going on past the marker would
  // show up as an error instead of an end.
  for (std::string bytes : {std::string(), std::string("\x09\xff\xff", 3)}) {
    Opened o(bytes);
    ASSERT_TRUE(o.reader);
    EXPECT_TRUE(o.reader->Next().err.Is(EndOfStream()));
  }
  Opened o(std::string("\x09\xff\xff", 3));
  (void)o.reader->Next();
  EXPECT_EQ(o.src.Consumed(), 3u);  // one buffered read, but nothing parsed after the marker
}

// The first byte, 'A', is taken as block type 65. A failed Next leaves nextBlocType as it was, so
// a second call gives the same error and doesn't go on to read the text as blocks.
TEST(Reader, UnknownBlockTypeFailsAgainAndAgain) {
  Opened o("A rest of a text file");
  ASSERT_TRUE(o.reader);
  for (int i = 0; i < 2; ++i) {
    auto [spec, err] = o.reader->Next();
    EXPECT_EQ(err.Message(), "invalid header bloc type");
  }
  EXPECT_EQ(o.reader->nextBlocType, 65);
}

// A source that fails on its first read yields a null reader and no error value, so callers must
// test the pointer. An empty source is different: it gives a reader whose Next reports the end.
TEST(Reader, FailingFirstReadGivesNoReader) {
  struct Broken : Source {
    Result<size_t> Read(char*, size_t) override { return {0, Error::New("read x: is a directory")}; }
  } src;
  EXPECT_EQ(NewVArchiveReader(src), nullptr);
}

// Only 2 and 5 have a text of their own. Other codes, up to 255, fall back to "File" and are not
// rejected.
TEST(Reader, KindCodesMapToTypeTexts) {
  struct Case {
    uint8_t kind;
    const char* type;
  } cases[] = {{0, "File"}, {1, "File"}, {2, "Link"}, {3, "File"}, {4, "File"},
               {5, "Dir"},  {6, "File"}, {7, "File"}, {200, "File"}, {255, "File"}};
  for (auto c : cases) {
    ArchiveBuilder b;
    b.Header({.kind = c.kind, .path = "x"});
    Opened o(b.Bytes());
    auto [spec, err] = o.reader->Next();
    ASSERT_FALSE(err);
    EXPECT_EQ(spec.Type, c.type) << int(c.kind);
  }
}

// The fields are written one by one in stored order, so a wrong width in the reader would shift
// everything behind it. The UID goes in as 0xffffffff and must come back as -1; the extreme last
// time shows that all eight bytes are kept.
TEST(Reader, FieldsDecodeLittleEndianAndSigned) {
  ArchiveBuilder b;
  b.U8(0).U8(2).I32(-1)  // negative path length: empty path, only 4 bytes used
      .I64(0100644).I64(-5).U32(0xffffffff).I32(-2).I64(-86400).I64(INT64_MAX).Str("../target");
  Opened o(b.Bytes());
  auto [s, err] = o.reader->Next();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.Path, "");
  EXPECT_EQ(s.Meta.Mode, 0100644);
  EXPECT_EQ(s.Meta.StSize, -5);
  EXPECT_EQ(s.Meta.UID, -1);
  EXPECT_EQ(s.Meta.Gid, -2);
  EXPECT_EQ(s.Meta.StMtime, -86400);
  EXPECT_EQ(s.Meta.StCtime, INT64_MAX);
  EXPECT_EQ(s.Meta.LinkDest, "../target");
  EXPECT_EQ(s.Type, "Link");
}

TEST(Reader, StringsAreTakenAsStored) {
  // The length is given because the name holds a zero byte, at which a plain C string would stop.
  std::string odd("tab\tnl\n\xff\x00z", 10);
  ArchiveBuilder ok;
  ok.File(odd).End();
  Opened o(ok.Bytes());
  auto [s, err] = o.reader->Next();
  ASSERT_FALSE(err);
  EXPECT_EQ(s.Path, odd);
}

TEST(Reader, DataBlocksBeforeAndBetweenHeadersAreSkipped) {
  ArchiveBuilder b;
  // The first Next has to pass two blocks to reach "d", the second an empty one and one of 10000
  // bytes to reach "f". Payloads are not decompressed on the way, so content that doesn't match
  // its code causes no error.
  b.Stored("lost").Data(0, "not gzip at all").Dir("d").Data(1, "").Stored(std::string(10000, 'z')).File("f").End();
  Opened o(b.Bytes());
  auto first = o.reader->Next();
  ASSERT_FALSE(first.err) << first.err.Message();
  EXPECT_EQ(first.value.Path, "d");
  auto second = o.reader->Next();
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_EQ(second.value.Path, "f");
  EXPECT_TRUE(o.reader->Next().err.Is(EndOfStream()));
}

TEST(Reader, UnknownCompressionIsFoundBeforeTheLength) {
  // 8 and 10 lie on either side of the valid code 9, 2 follows the valid 0 and 1, and 0x80 and
  // 0xff are negative when held in a signed byte.
  for (uint8_t code : {0x02, 0x08, 0x0a, 0x80, 0xff}) {
    ArchiveBuilder b;
    b.File("f").U8(1).U8(code).U8(0);  // the length would be cut short
    Opened o(b.Bytes());
    ASSERT_FALSE(o.reader->Next().err);
    EXPECT_EQ(o.reader->Next().err.Message(), "unknown compression algorithm, malformed archive")
        << int(code);
  }
}

TEST(Reader, ReadBlocChecksTheBlockType) {
  // Without a call to Next the block due is the first header, so ReadBloc refuses it on its type,
  // and the null output plays no part.
  Opened o(vx::testing::WorkedExample());
  EXPECT_EQ(o.reader->ReadBloc(nullptr).err.Message(), "invalid data bloc type");
}

TEST(Reader, StoredBlockGoesToTheOutput) {
  ArchiveBuilder b;
  b.File("f").Stored("abc").Stored("").End();
  Opened o(b.Bytes());
  ASSERT_FALSE(o.reader->Next().err);
  StringWriter out;
  // One file may have several data blocks. Each call delivers one and returns its byte count, so 0
  // without an error means an empty block, not the end; that is told by nextBlocType.
  auto first = o.reader->ReadBloc(&out);
  ASSERT_FALSE(first.err);
  EXPECT_EQ(first.value, 3);
  auto empty = o.reader->ReadBloc(&out);
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(out.data, "abc");
  EXPECT_EQ(o.reader->nextBlocType, EofBloc);
}

// Where the source may stop: at a block boundary the archive simply ends,
// anywhere inside a block it was cut.
TEST(Reader, CutArchivesAreReportedUnlessCutAtABlockBoundary) {
  std::string full = vx::testing::WorkedExample();
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    // The blocks end at 51, 108 and 117. A cut at 117 loses just the end marker, which an archive
    // may do without; a cut at 116 falls inside the payload.
    bool boundary = cut == 0 || cut == 51 || cut == 108 || cut >= 117;
    // An entry counts once its header is whole, whatever happens to its data: a cut at 110 still
    // yields two entries, and the call after them fails.
    size_t entries = cut < 51 ? 0 : cut < 108 ? 1 : 2;
    Opened o(full.substr(0, cut));
    ASSERT_TRUE(o.reader);
    size_t seen = 0;
    Error last;
    for (;;) {
      auto r = o.reader->Next();
      if (r.err) {
        last = r.err;
        break;
      }
      ++seen;
    }
    EXPECT_EQ(seen, entries) << "cut at " << cut;
    if (boundary) {
      EXPECT_TRUE(last.Is(EndOfStream())) << "cut at " << cut << ": " << last.Message();
    } else {
      EXPECT_TRUE(last.Is(UnexpectedEnd())) << "cut at " << cut << ": " << last.Message();
    }
  }
}

TEST(Reader, CutPayloadIsAnErrorWithAnOutputToo) {
  std::string content(5000, 'x');
  const std::pair<int8_t, std::string> payloads[] = {
      {NoCompression, content},
      {GzipCompression, vx::testing::GzipMember(content)},
      {Lz4Compression, vx::testing::Lz4Frame(content)},
  };
  for (const auto& [code, payload] : payloads) {
    ArchiveBuilder b;
    // The declared length is that of the full payload, but its last byte is left out, so the block
    // is one byte short under each compression.
    b.File("f").DataWithLength(code, static_cast<uint32_t>(payload.size()), payload.substr(0, payload.size() - 1));
    for (bool pipeLike : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (pipeLike ? " from a pipe" : " from a file"));
      StringWriter out;
      // Declared out here because source and reader end with their branch, while the result is
      // checked after it.
      Result<int64_t> r;
      if (pipeLike) {
        Opened o(b.Bytes());
        ASSERT_FALSE(o.reader->Next().err);
        r = o.reader->ReadBloc(&out);
      } else {
        BytesSource src(b.Bytes());
        auto reader = NewVArchiveReader(src);
        ASSERT_FALSE(reader->Next().err);
        r = reader->ReadBloc(&out);
      }
      EXPECT_TRUE(r.err.Is(UnexpectedEnd())) << r.err.Message();
      // Even the stored payload, of which 4999 bytes were there, must leave the output untouched.
      EXPECT_EQ(out.data, "");
    }
  }
}

// Declared lengths are not trusted: a short archive that claims gigabytes
// fails with the cut-archive error instead of allocating them.
TEST(Reader, LyingLengthsFailWithoutAllocating) {
  ArchiveBuilder path;
  path.U8(0).U8(0).I32(INT32_MAX).Raw("only a few bytes");
  ArchiveBuilder payload;
  payload.File("f").DataWithLength(9, 0xffffffffu, std::string(100, 'p'));
  // The two fail in different calls: the path length in Next, the payload length in ReadBloc after
  // its header was read well. Taking whichever error comes first lets one loop serve both.
  for (const auto* b : {&path, &payload}) {
    for (bool pipeLike : {true, false}) {
      StringWriter out;
      Error err;
      if (pipeLike) {
        Opened o(b->Bytes());
        auto n = o.reader->Next();
        err = n.err ? n.err : o.reader->ReadBloc(&out).err;
      } else {
        BytesSource src(b->Bytes());
        auto reader = NewVArchiveReader(src);
        auto n = reader->Next();
        err = n.err ? n.err : reader->ReadBloc(&out).err;
      }
      EXPECT_TRUE(err.Is(UnexpectedEnd())) << err.Message();
    }
  }
}

}  // namespace
}  // namespace vx::varchive

namespace vx::varchive {
namespace {

using vx::testing::EntryFields;

// Like a pipe over bytes kept elsewhere: no size, no skipping, at most
// `chunk` bytes a read.
class PipeView : public Source {
 public:
  PipeView(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // pos_ never passes the end, so the subtraction can't wrap. At the end k is 0, and zero bytes
    // without an error is how a source reports that it is done.
    size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return {k, {}};
  }

 private:
  // A view, not a copy: the bytes must live as long as the source.
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

struct SourceCase {
  const char* name;
  // Makes a fresh source on each call, since reading uses one up.
  std::function<std::unique_ptr<Source>(std::string_view)> make;
};
// 4093 and 61 don't divide the 256 KiB buffer, so reads don't line up with its edge. The name of
// the 1-byte case is compared in the cut test below, and renaming it here would bring that slow
// case back there.
const SourceCase kSources[] = {
    {"a sized source that seeks", [](std::string_view d) { return std::make_unique<BytesSource>(d); }},
    {"a sized source that cannot seek",
     [](std::string_view d) { return std::make_unique<vx::testing::FileLikeSource>(std::string(d)); }},
    {"a pipe, large reads", [](std::string_view d) { return std::make_unique<PipeView>(d, 1 << 20); }},
    {"a pipe, 4093-byte reads", [](std::string_view d) { return std::make_unique<PipeView>(d, 4093); }},
    {"a pipe, 61-byte reads", [](std::string_view d) { return std::make_unique<PipeView>(d, 61); }},
    {"a pipe, 1-byte reads", [](std::string_view d) { return std::make_unique<PipeView>(d, 1); }},
};

// Entries whose headers and blocks fall across the read buffer's edges at
// many points: paths and links of many lengths, payloads passed inside the
// buffer, sought over, and about as large as the buffer.
struct Mixed {
  ArchiveBuilder b;
  std::vector<EntryFields> entries;
};
// The 7 kinds and 10 payload sizes repeat with no common factor, so over 70 entries each pair
// comes up once and every size follows a plain file three times. Sizes from 1 << 33 up need more
// than 32 bits, and negative ids and times test the sign.
Mixed mixedArchive() {
  Mixed m;
  const uint8_t kinds[] = {0, 5, 2, 1, 6, 0, 0};
  const size_t payloads[] = {0, 1, 300, 4093, 20000, 40000, 256 << 10, (256 << 10) - 77, 70000, 5};
  for (int i = 0; i < 70; ++i) {
    EntryFields e{.kind = kinds[i % 7],
                  .path = "p" + std::string(static_cast<size_t>(i * 37 % 300), 'x') + std::to_string(i),
                  .mode = 0600 + i,
                  .size = int64_t{i} << 33,
                  .uid = -i,
                  .gid = i * 1000,
                  .mtime = 1700000000 + i,
                  .ctime = -i};
    if (e.kind == 2) e.link = std::string(static_cast<size_t>(i * 13 % 100), 'l');
    m.b.Header(e);
    if (e.kind == 0) {
      m.b.Stored(vx::testing::Noise(payloads[i % 10]));
      if (i % 3 == 0) m.b.Data(1, "blocks after the first one too");
    }
    m.entries.push_back(e);
  }
  m.b.End();
  return m;
}

TEST(Reader, EntriesAreTheSameWhereverTheBufferSplitsThem) {
  Mixed m = mixedArchive();
  std::string want;
  int counts[3] = {0, 0, 0};
  for (const auto& e : m.entries) {
    EntryKind k = KindOf(e.kind);
    // Counts are indexed by the enum's value, and the totals below rely on File, Dir and Link
    // being 0, 1 and 2. Each seven entries give 5, 1 and 1, so 70 give 50 files, 10 directories
    // and 10 links.
    ++counts[static_cast<int>(k)];
    want += (k == EntryKind::Dir ? "[DIR]\t " : k == EntryKind::Link ? "[LINK]\t " : "[FILE]\t ") + e.path + "\n";
  }
  want += "TOTAL :\n" + std::to_string(counts[0]) + "\tFILES\n" + std::to_string(counts[1]) + "\tDIRECTORIES\n" +
          std::to_string(counts[2]) + "\tLINKS\n";
  for (const auto& c : kSources) {
    SCOPED_TRACE(c.name);
    auto src = c.make(m.b.Bytes());
    auto reader = NewVArchiveReader(*src);
    for (const auto& e : m.entries) {
      auto [s, err] = reader->Next();
      ASSERT_FALSE(err) << e.path << ": " << err.Message();
      EXPECT_EQ(s.Path, e.path);
      EXPECT_EQ(s.Kind, KindOf(e.kind));
      EXPECT_EQ(s.Type, KindText(KindOf(e.kind)));
      EXPECT_EQ(s.Meta.LinkDest, e.link);
      EXPECT_EQ(s.Meta.Mode, e.mode);
      EXPECT_EQ(s.Meta.StSize, e.size);
      EXPECT_EQ(s.Meta.UID, e.uid);
      EXPECT_EQ(s.Meta.Gid, e.gid);
      EXPECT_EQ(s.Meta.StMtime, e.mtime);
      EXPECT_EQ(s.Meta.StCtime, e.ctime);
    }
    EXPECT_TRUE(reader->Next().err.Is(EndOfStream()));

    // The first source has been read to its end, so the listing needs a new one.
    auto again = c.make(m.b.Bytes());
    StringWriter out;
    EXPECT_FALSE(List(*NewVArchiveReader(*again), out));
    EXPECT_EQ(out.data, want);
  }
}

// Cut at every point near the first buffer's edge, where the reader finds
// part of a header or block in the buffer and must fetch the rest: the end
// of a block is an archive's end, any other point a cut archive.
TEST(Reader, CutsNearTheBufferEdgeAreFoundWhereverTheyFall) {
  constexpr size_t kEdge = 256 << 10;
  ArchiveBuilder b;
  std::vector<size_t> headerEnds;
  // Header (53 bytes), block head (6) and payload (261744) end at 261803, which is 341 bytes
  // before the edge. The small blocks that follow therefore run across it.
  b.File("big").Stored(vx::testing::Noise(kEdge - 400));
  headerEnds.push_back(b.BlockStarts()[1]);
  for (int i = 0; i < 40; ++i) {
    b.Header({.kind = static_cast<uint8_t>(i % 3 == 1 ? 2 : 0),
              .path = std::string(static_cast<size_t>(i * 7 % 40 + 1), 'a' + static_cast<char>(i % 26)),
              .link = i % 3 == 1 ? "t" + std::to_string(i) : ""});
    headerEnds.push_back(b.Bytes().size());
    if (i % 3 != 1) b.Stored(std::string(static_cast<size_t>(i * 11 % 90), 'c'));
  }
  b.End();
  const std::string& full = b.Bytes();
  const auto& starts = b.BlockStarts();
  for (const auto& c : kSources) {
    if (std::string_view(c.name) == "a pipe, 1-byte reads") continue;  // the cuts are many
    SCOPED_TRACE(c.name);
    // The first cuts fall inside the big payload, past its header, so at least one entry is always
    // expected.
    for (size_t cut = kEdge - 600; cut <= full.size(); ++cut) {
      // A cut where some block starts leaves whole blocks before it, which reads as a normal end.
      bool boundary = cut == full.size() || std::find(starts.begin(), starts.end(), cut) != starts.end();
      size_t entries = static_cast<size_t>(std::count_if(headerEnds.begin(), headerEnds.end(),
                                                         [cut](size_t end) { return end <= cut; }));
      auto src = c.make(std::string_view(full).substr(0, cut));
      auto reader = NewVArchiveReader(*src);
      size_t seen = 0;
      Error last;
      for (;;) {
        auto r = reader->Next();
        if (r.err) {
          last = r.err;
          break;
        }
        ++seen;
      }
      ASSERT_EQ(seen, entries) << "cut at " << cut;
      ASSERT_TRUE(last.Is(boundary ? EndOfStream() : UnexpectedEnd())) << "cut at " << cut << ": " << last.Message();
    }
  }
}

}  // namespace
}  // namespace vx::varchive
