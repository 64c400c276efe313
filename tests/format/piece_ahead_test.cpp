// Reading a file through with a second thread reading pieces ahead: the
// bytes, the ends and the failures are those of reading in order.
#include "format/piece_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "format/source.h"

namespace vx::varchive {
namespace {

// A file in memory that can be read anywhere, from several threads. Reads
// that reach `failAt` fail as a disk would; reads made through At are
// counted, so a test can tell that pieces were read ahead at all.
class SharedFile : public Source {
 public:
  struct Bytes {
    std::string data;
    size_t failAt = std::string::npos;
    std::atomic<int> readsElsewhere{0};
    // Reads in order take this long, so that pieces are read ahead of them.
    std::chrono::microseconds slow{0};
  };

  explicit SharedFile(std::shared_ptr<Bytes> b, uint64_t pos = 0, bool elsewhere = false)
      : b_(std::move(b)), pos_(pos), elsewhere_(elsewhere) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (elsewhere_) {
      ++b_->readsElsewhere;
    } else if (b_->slow.count() > 0) {
      std::this_thread::sleep_for(b_->slow);
    }
    if (pos_ >= b_->failAt) return {0, SysError("read", "a.var", EIO)};
    size_t end = std::min({b_->data.size(), b_->failAt, static_cast<size_t>(pos_) + n});
    if (pos_ >= end) return {0, {}};
    size_t k = end - pos_;
    b_->data.copy(buf, k, pos_);
    pos_ += k;
    return {k, {}};
  }
  std::optional<uint64_t> Remaining() const override {
    return pos_ < b_->data.size() ? b_->data.size() - pos_ : 0;
  }
  bool SkipAhead(uint64_t n) override {
    pos_ += n;
    return true;
  }
  std::optional<uint64_t> Offset() const override { return pos_; }
  std::unique_ptr<Source> At(uint64_t offset) const override {
    return std::make_unique<SharedFile>(b_, offset, true);
  }

 private:
  std::shared_ptr<Bytes> b_;
  uint64_t pos_;
  bool elsewhere_;
};

std::shared_ptr<SharedFile::Bytes> Bytes(size_t n, size_t failAt = std::string::npos) {
  auto b = std::make_shared<SharedFile::Bytes>();
  std::mt19937 rng(7);
  b->data.resize(n);
  for (char& c : b->data) c = static_cast<char>(rng());
  b->failAt = failAt;
  return b;
}

// What one run of reads met: the bytes, and each error where it came.
struct Trace {
  std::string got;
  std::vector<std::string> errors;
  bool operator==(const Trace&) const = default;
};

std::string Name(const Error& err) {
  if (err.Is(EndOfStream())) return "EndOfStream";
  if (err.Is(UnexpectedEnd())) return "UnexpectedEnd";
  return err.Message();
}

// A walk like the listing's: headers read exactly, gaps passed over (short
// ones read through, long ones sought over), now and then a large read.
// Stops at the first error, or after `steps`. Without `jumps`, no large
// reads and no long gaps: the file is read through.
Trace Walk(std::shared_ptr<SharedFile::Bytes> b, bool ahead, uint32_t seed, int steps = 100000,
           bool jumps = true) {
  constexpr size_t kPiece = 16 << 10;
  SharedFile file(b);
  BufferedReader r(file, kPiece);
  r.ReadPiecesAhead(ahead);
  std::mt19937 rng(seed);
  Trace t;
  char buf[3 * kPiece];
  for (int i = 0; i < steps; ++i) {
    Error err;
    uint32_t op = rng() % 64;
    if (jumps && op == 0) {  // a large read straight from the source
      size_t n = kPiece + rng() % kPiece;
      err = r.ReadFull(buf, n);
      if (!err) t.got.append(buf, n);
    } else if (jumps && op == 1) {  // a long gap, sought over
      auto [n, e] = r.Discard(40000 + rng() % 40000);
      t.got += "skip " + std::to_string(n) + ";";
      err = e;
    } else if (op < 22) {  // a short gap, read through
      auto [n, e] = r.Discard(rng() % 12000);
      t.got += "skip " + std::to_string(n) + ";";
      err = e;
    } else {
      size_t n = 1 + rng() % 300;
      err = r.ReadFull(buf, n);
      if (!err) t.got.append(buf, n);
    }
    if (err) {
      t.errors.push_back(Name(err));
      break;
    }
  }
  return t;
}

TEST(PieceAhead, ReadingThroughGivesWhatReadingInOrderGives) {
  int readAhead = 0;  // over all walks: when the thread runs is the system's
  for (uint32_t seed : {1u, 2u, 3u}) {
    auto b = Bytes(3 << 20);
    b->slow = std::chrono::microseconds(50);
    Trace inOrder = Walk(b, false, seed);
    ASSERT_EQ(b->readsElsewhere, 0);
    Trace ahead = Walk(b, true, seed);
    EXPECT_EQ(ahead, inOrder) << seed;
    ASSERT_EQ(inOrder.errors.size(), 1u);  // every walk runs to the end
    readAhead += b->readsElsewhere;
  }
  EXPECT_GT(readAhead, 0) << "no piece was read ahead";
}

// The second thread meets a failure before the reader does, and sometimes
// where the reader never comes: the reader meets it only where reading in
// order does.
TEST(PieceAhead, FailuresAreMetWhereReadingInOrderMeetsThem) {
  constexpr size_t kPiece = 16 << 10;
  constexpr size_t kAhead = PieceAhead::kRun + 4;  // pieces read ahead by then
  // Whether the second thread read anything depends on when it runs: over
  // all the walks through, it must have.
  int readAhead = 0;
  for (size_t failAt : {size_t{0}, kAhead * kPiece, kAhead * kPiece + 1, (kAhead + 2) * kPiece - 1,
                        size_t{500000}}) {
    // The shorter walks end before the failure, some of them just before.
    for (int steps : {100, 140, 180, 100000}) {
      for (uint32_t seed : {4u, 5u}) {
        auto b = Bytes(1 << 20, failAt);
        b->slow = std::chrono::microseconds(200);
        bool jumps = seed == 4;
        Trace inOrder = Walk(b, false, seed, steps, jumps);
        Trace ahead = Walk(b, true, seed, steps, jumps);
        EXPECT_EQ(ahead, inOrder) << failAt << " " << steps << " " << seed;
        if (steps == 100000) {
          EXPECT_EQ(inOrder.errors, std::vector<std::string>{"read a.var: input/output error"});
          if (!jumps) readAhead += b->readsElsewhere;
        }
      }
    }
  }
  EXPECT_GT(readAhead, 0) << "no piece was read ahead";
}

TEST(PieceAhead, NothingWhereTheSourceCannotBeReadAnywhere) {
  BytesSource anywhere("abc");
  EXPECT_NE(PieceAhead::Start(anywhere, 4), nullptr);

  class Pipe : public Source {
   public:
    Result<size_t> Read(char*, size_t) override { return {0, {}}; }
  } pipe;
  EXPECT_EQ(PieceAhead::Start(pipe, 4), nullptr);
}

}  // namespace
}  // namespace vx::varchive
