#include "format/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode.h"
#include "decode/page_buffer.h"
#include "decode/pool.h"
#include "format/reader.h"
#include "support/archive_builder.h"

namespace vx::varchive {
namespace {

using vx::testing::ArchiveBuilder;

// A pipe whose bytes arrive when the test says: Ready() only while some are
// there, or at its end. A read with none there would wait: it counts the
// wait, and `step` more bytes arrive, as they would at its end.
class GatedPipe : public Source {
 public:
  GatedPipe(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  void Arrive(size_t n) { arrived_ = std::min(data_.size(), arrived_ + n); }
  void ArriveAll() { arrived_ = data_.size(); }
  Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ == arrived_ && pos_ < data_.size()) {
      ++waits;
      Arrive(step_);
    }
    size_t k = std::min(n, arrived_ - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return {k, {}};
  }
  bool Ready() const override { return pos_ < arrived_ || arrived_ == data_.size(); }
  int waits = 0;

 private:
  std::string data_;
  size_t step_;
  size_t arrived_ = 0;
  size_t pos_ = 0;
};

// Repeats a step told not to wait, `step` more bytes arriving each time it
// finds them missing; its first other outcome.
Error resumed(GatedPipe& src, size_t step, const std::function<Error()>& once) {
  for (;;) {
    Error err = once();
    if (!err.Is(NotArrived())) return err;
    src.Arrive(step);
  }
}

void expectSameSpec(const FileSpec& got, const FileSpec& want) {
  EXPECT_EQ(got.Path, want.Path);
  EXPECT_EQ(got.Type, want.Type);
  EXPECT_EQ(got.Meta.LinkDest, want.Meta.LinkDest);
  EXPECT_EQ(got.Meta.Mode, want.Meta.Mode);
  EXPECT_EQ(got.Meta.StSize, want.Meta.StSize);
  EXPECT_EQ(got.Meta.UID, want.Meta.UID);
  EXPECT_EQ(got.Meta.Gid, want.Meta.Gid);
  EXPECT_EQ(got.Meta.StMtime, want.Meta.StMtime);
  EXPECT_EQ(got.Meta.StCtime, want.Meta.StCtime);
  EXPECT_EQ(got.DataAt, want.DataAt);
}

// Steps told not to wait, over bytes that come a few at a time, cut every
// field at every point: each stops where the bytes ran out, resumes there,
// and ends as the steps in order end. The long path outgrows the first
// step in which a string's memory grows.
TEST(BlockParser, StepsThatDoNotWaitResumeWhereTheBytesRanOut) {
  const std::string path(70001, 'p');
  const std::string content = vx::testing::Noise(3000) + std::string(5000, 'z');
  ArchiveBuilder b;
  b.Header({.kind = 0, .path = path, .mode = 0600, .size = 8000, .uid = -3, .gid = 7, .mtime = -1, .ctime = 9})
      .Gzip(content)
      .Symlink("l", "target")
      .End();

  GatedPipe whole(b.Bytes(), 1);
  whole.ArriveAll();
  BlockParser inOrder(whole, 4096);
  ASSERT_FALSE(inOrder.Start());
  auto [first, err1] = inOrder.Next();
  ASSERT_FALSE(err1) << err1.Message();
  auto [link, err2] = inOrder.Next();
  ASSERT_FALSE(err2) << err2.Message();

  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{41}, size_t{70003}}) {
    SCOPED_TRACE("bytes arriving " + std::to_string(step) + " at a time");
    GatedPipe src(b.Bytes(), step);
    BlockParser p(src, 4096);
    ASSERT_FALSE(p.Start());  // may wait: the one wait
    Result<FileSpec> spec;
    ASSERT_FALSE(resumed(src, step, [&] {
      spec = p.Spec(false);
      return spec.err;
    }));
    expectSameSpec(spec.value, first);
    EXPECT_EQ(p.Type(), DataBloc);

    ASSERT_FALSE(resumed(src, step, [&] { return p.Head(false); }));
    EXPECT_EQ(p.Code(), GzipCompression);
    PageBuffer held;
    ASSERT_FALSE(resumed(src, step, [&] { return p.Hold(held, false); }));
    StringWriter out;
    int64_t written = 0;
    MemoryInput in({held.data(), p.Length()});
    ASSERT_FALSE(DecodePayload(p.decoders(), p.Code(), in, out, written));
    EXPECT_TRUE(out.data == content);
    ASSERT_FALSE(resumed(src, step, [&] { return p.ReadType(false); }));
    EXPECT_EQ(p.Type(), HeaderBloc);

    ASSERT_FALSE(resumed(src, step, [&] {
      spec = p.Spec(false);
      return spec.err;
    }));
    expectSameSpec(spec.value, link);
    EXPECT_EQ(p.Type(), EofBloc);
    EXPECT_EQ(src.waits, 1);
  }
}

// Cut anywhere in a header or a block head, or at a malformed head, a step
// that does not wait fails as the same step in order does.
TEST(BlockParser, CutsAndFaultsMetWithoutWaitingAreThoseInOrder) {
  ArchiveBuilder good;
  good.Symlink("dir/name", "to").Gzip("x");
  // Up to the data block's type byte, then inside its head.
  const size_t dataAt = good.BlockStarts()[1];
  std::vector<std::string> inputs;
  for (size_t cut = 1; cut < dataAt + 6; ++cut) {
    if (cut != dataAt) inputs.push_back(good.Bytes().substr(0, cut));
  }
  inputs.push_back(ArchiveBuilder().File("f").U8(1).U8(0x7f).U32(0).Bytes());  // unknown code
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE("input of " + std::to_string(bytes.size()) + " bytes");
    BytesSource whole(bytes);
    BlockParser inOrder(whole, 4096);
    ASSERT_FALSE(inOrder.Start());
    Error want = inOrder.Next().err;
    if (!want) want = inOrder.ReadBloc(nullptr).err;
    ASSERT_TRUE(want);

    GatedPipe src(bytes, 1);
    BlockParser p(src, 4096);
    ASSERT_FALSE(p.Start());
    Error got = resumed(src, 1, [&] { return p.Spec(false).err; });
    if (!got) got = resumed(src, 1, [&] { return p.Head(false); });
    if (want.Is(UnexpectedEnd())) {
      EXPECT_TRUE(got.Is(want)) << got.Message();
    } else {
      EXPECT_EQ(got.Message(), want.Message());
      EXPECT_EQ(got.Message(), "unknown compression algorithm, malformed archive");
    }
  }
}

// From a pipe, reading ahead waits only for the item the caller asked for:
// what was parsed ahead is handed out with the next entry cut in the pipe,
// and that entry, asked for next, is parsed on from where it stopped.
TEST(ReadAheadFromAPipe, OnlyTheItemAskedForWaits) {
  ArchiveBuilder b;
  b.File("a", 0644, 4000).Gzip(std::string(4000, 'a'));
  size_t second = b.Bytes().size();
  b.File(std::string(300, 'b'), 0644, 5).Gzip("bbbbb").End();
  GatedPipe src(b.Bytes(), 1);
  src.Arrive(second + 150);  // the second header cut inside its path

  auto pool = std::make_shared<DecodePool>(0);
  auto r = NewVArchiveReader(src);
  r->SetDecodeAhead(true);
  r->SetDecodePool(pool);
  auto [a, errA] = r->Next();
  ASSERT_FALSE(errA) << errA.Message();
  EXPECT_EQ(a.Path, "a");
  StringWriter out;
  ASSERT_FALSE(r->ReadBloc(&out).err);
  EXPECT_EQ(out.data, std::string(4000, 'a'));
  EXPECT_EQ(src.waits, 0);

  auto [bEntry, errB] = r->Next();
  ASSERT_FALSE(errB) << errB.Message();
  EXPECT_EQ(bEntry.Path, std::string(300, 'b'));
  EXPECT_GT(src.waits, 0);
  src.ArriveAll();
  out.data.clear();
  ASSERT_FALSE(r->ReadBloc(&out).err);
  EXPECT_EQ(out.data, "bbbbb");
  EXPECT_TRUE(r->Next().err.Is(EndOfStream()));
  pool->Stop();
}

}  // namespace
}  // namespace vx::varchive
