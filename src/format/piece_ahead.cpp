#include "format/piece_ahead.h"

#include <chrono>

#include "base/thread.h"

namespace vx::varchive {

namespace {

// The other thread is most often only a moment away, both copying pieces of
// one size: spinning that long costs less than sleeping and being woken,
// which on a virtual machine takes tens of microseconds.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::unique_ptr<PieceAhead> PieceAhead::Start(const Source& src, size_t size) {
  if (size == 0 || !src.Offset() || !src.At(0)) return nullptr;
  return std::unique_ptr<PieceAhead>(new PieceAhead(src, size));
}

PieceAhead::~PieceAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  changed();
  thread_.join();
}

bool PieceAhead::started() {
  // Only a file read through needs the thread and the slots: one whose
  // gaps are all sought over never has them.
  if (!thread_.joinable() && !failed_) {
    failed_ = !StartThread(thread_, [this] { work(); });
  }
  return !failed_;
}

void PieceAhead::changed() {
  changes_.fetch_add(1, std::memory_order_release);
  changes_.notify_all();
}

void PieceAhead::await(uint32_t seen, std::unique_lock<std::mutex>& lk) {
  lk.unlock();
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1; changes_.load(std::memory_order_acquire) == seen; ++i) {
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) {
      changes_.wait(seen, std::memory_order_acquire);
      break;
    }
    relax();
  }
  lk.lock();
}

PieceAhead::Piece* PieceAhead::claim() {
  if (!through_ || next_ >= taken_ + kSlots) return nullptr;
  Piece& p = slots_[next_ % kSlots];
  if (p.state != Slot::Free) return nullptr;
  p.state = Slot::Reading;
  p.run = run_;
  p.index = next_++;
  return &p;
}

void PieceAhead::read(Piece& p, std::unique_lock<std::mutex>& lk) {
  uint64_t at = base_ + p.index * size_;
  lk.unlock();
  // Made on first use, so that its pages are touched only where it is used.
  if (p.buf.size() != size_) p.buf.resize(size_);
  size_t got = 0;
  if (auto src = src_.At(at)) {
    while (got < size_) {
      auto [n, err] = src->Read(p.buf.data() + got, size_ - got);
      if (err || n == 0) break;
      got += n;
    }
  }
  lk.lock();
  p.whole = got == size_;
  // A piece of a run given up is nobody's.
  p.state = p.run == run_ ? Slot::Ready : Slot::Free;
  changed();
}

void PieceAhead::work() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (Piece* p = claim()) {
      read(*p, lk);
    } else {
      await(changes_.load(std::memory_order_acquire), lk);
    }
  }
}

bool PieceAhead::Take(uint64_t offset, std::string& buf) {
  std::unique_lock lk(mu_);
  if (base_ == UINT64_MAX || offset != base_ + taken_ * size_) {
    // Not the next piece of this run: a new run starts here.
    ++run_;
    base_ = offset;
    taken_ = next_ = 1;
    through_ = false;
    for (Piece& p : slots_) {
      if (p.state == Slot::Ready) p.state = Slot::Free;
    }
    return false;
  }
  uint64_t t = taken_;
  if (t < kRun || !started()) {
    taken_ = next_ = t + 1;
    return false;
  }
  through_ = true;
  for (;;) {
    if (next_ == t) {  // nobody has it: the caller reads it
      taken_ = next_ = t + 1;
      lk.unlock();
      changed();
      return false;
    }
    Piece& p = slots_[t % kSlots];
    if (p.state == Slot::Ready && p.run == run_ && p.index == t) {
      bool whole = p.whole;
      if (whole) p.buf.swap(buf);
      p.state = Slot::Free;
      taken_ = t + 1;
      lk.unlock();
      changed();
      return whole;
    }
    // The other thread is reading it: read a later one meanwhile.
    uint32_t seen = changes_.load(std::memory_order_acquire);
    if (Piece* later = claim()) {
      read(*later, lk);
    } else {
      await(seen, lk);
    }
  }
}

}  // namespace vx::varchive
