#include "varchive/ahead.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace vx::varchive {

namespace {

constexpr size_t kSlots = 4;

// One worker per calling thread, started on first use and kept idle between
// calls: a fresh thread would touch fresh stack and decoder state per block.
// The ring lives here too, so that the worker may still release its lock
// after the call has returned.
class Worker {
 public:
  ~Worker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      // At exit from inside a write the worker may be waiting for a slot.
      quit_ = stop_ = true;
    }
    toWorker_.notify_all();
    thread_.join();
  }

  Error Run(const std::function<Error(Writer&)>& decode, Writer& out, int64_t& written) {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    std::unique_lock lock(mu_);
    head_ = count_ = 0;
    stop_ = done_ = false;
    result_ = {};
    job_ = &decode;
    toWorker_.notify_one();
    for (;;) {
      toCaller_.wait(lock, [this] { return count_ > 0 || done_; });
      if (count_ == 0) return result_;
      size_t slot = head_;
      lock.unlock();
      Error err = out.Write({slots_[slot].get(), len_[slot]});
      lock.lock();
      if (err) {
        stop_ = true;
        toWorker_.notify_one();
        toCaller_.wait(lock, [this] { return done_; });
        return err;
      }
      written += static_cast<int64_t>(len_[slot]);
      head_ = (head_ + 1) % kSlots;
      --count_;
      toWorker_.notify_one();
    }
  }

 private:
  // The decoder's output on the worker: each write up to a buffer's size
  // takes the slot after the filled ones, so the output gets the same
  // writes as without a worker.
  class RingWriter : public Writer {
   public:
    explicit RingWriter(Worker& w) : w_(w) {}
    Error Write(std::string_view bytes) override {
      while (!bytes.empty()) {
        std::unique_lock lock(w_.mu_);
        w_.toWorker_.wait(lock, [this] { return w_.count_ < kSlots || w_.stop_; });
        // The output refused a write: its error is the call's, not this.
        if (w_.stop_) return Error::New("output stopped");
        size_t slot = (w_.head_ + w_.count_) % kSlots;
        lock.unlock();
        size_t n = std::min(bytes.size(), kAheadSlot);
        std::memcpy(w_.slots_[slot].get(), bytes.data(), n);
        bytes.remove_prefix(n);
        lock.lock();
        w_.len_[slot] = n;
        ++w_.count_;
        w_.toCaller_.notify_one();
      }
      return {};
    }

   private:
    Worker& w_;
  };

  void loop() {
    for (;;) {
      const std::function<Error(Writer&)>* job;
      {
        std::unique_lock lock(mu_);
        toWorker_.wait(lock, [this] { return job_ != nullptr || quit_; });
        if (quit_) return;
        job = job_;
      }
      RingWriter ring(*this);
      Error err = (*job)(ring);
      std::lock_guard lock(mu_);
      job_ = nullptr;
      result_ = std::move(err);
      done_ = true;
      toCaller_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable toWorker_;  // a job, a free slot, stop or quit
  std::condition_variable toCaller_;  // a filled slot or the job's end
  const std::function<Error(Writer&)>* job_ = nullptr;
  bool quit_ = false;

  std::array<std::unique_ptr<char[]>, kSlots> slots_ = [] {
    std::array<std::unique_ptr<char[]>, kSlots> s;
    for (auto& b : s) b = std::make_unique_for_overwrite<char[]>(kAheadSlot);
    return s;
  }();
  std::array<size_t, kSlots> len_{};
  size_t head_ = 0;   // the next slot to write out
  size_t count_ = 0;  // filled slots from head_ on
  bool stop_ = false;
  bool done_ = false;
  Error result_;

  std::thread thread_;  // last: started after everything above exists
};

}  // namespace

bool AheadPays(uint64_t length) {
  static const bool twoCores = std::thread::hardware_concurrency() >= 2;
  // Compressed payloads below this decode to about one buffer.
  return twoCores && length >= kAheadSlot / 2;
}

Error DecodeAhead(const std::function<Error(Writer&)>& decode, Writer& out, int64_t& written) {
  static thread_local Worker worker;
  return worker.Run(decode, out, written);
}

}  // namespace vx::varchive
