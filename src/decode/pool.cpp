#include "decode/pool.h"

#include <algorithm>
#include <cstring>

#include "base/thread.h"

namespace vx::varchive {

namespace {

// Content up to the job's output buffer; more is left to the submitter.
class Bounded : public Writer {
 public:
  explicit Bounded(DecodeJob& job) : job_(job) {}
  Error Write(std::string_view bytes) override {
    if (bytes.size() > room()) return TooLargeToHold();
    std::memcpy(job_.output->data() + job_.size, bytes.data(), bytes.size());
    job_.size += bytes.size();
    return {};
  }
  std::span<char> Space() override { return {job_.output->data() + job_.size, room()}; }
  void Commit(size_t n) override { job_.size += n; }

 private:
  size_t room() const { return std::min(job_.output->capacity(), DecodeJob::kOutput) - job_.size; }

  DecodeJob& job_;
};

}  // namespace

Error DecodeJob::Fetch() {
  while (rest && got < length) {
    auto [n, e] = rest->Read(payload->data() + got, length - got);
    if (!e && n == 0) e = UnexpectedEnd();  // the file shrank meanwhile
    if (e) {
      readErr_ = e;
      break;
    }
    got += n;
  }
  rest.reset();
  return readErr_;
}

void DecodeJob::Run(Decoders& d) {
  if (Error e = Fetch()) {
    err = e;
    return;
  }
  Bounded out(*this);
  MemoryInput in(Payload());
  int64_t written = 0;
  err = DecodePayload(d, code, in, out, written);
  if (err.Is(TooLargeToHold())) {
    fits = false;
    err = {};
  }
}

size_t DecodePool::Workers() {
  size_t cpus = Processors();
  // More would hold more decoder memory than the few jobs ahead can use.
  return std::min<size_t>(cpus - 1, 3);
}

DecodePool::DecodePool(size_t workers, Hooks hooks) : hooks_(std::move(hooks)) {
  for (size_t i = 0; i < workers; ++i) {
    std::thread t;
    // Fewer workers where the system refuses one: the waiting thread runs
    // what they leave.
    if (!StartThread(t, [this] { work(); })) break;
    threads_.push_back(std::move(t));
  }
}

DecodePool::~DecodePool() { Stop(); }

void DecodePool::Stop() {
  {
    std::lock_guard lk(mu_);
    if (stop_) return;
    stop_ = true;
    for (auto& job : queue_) job->state = DecodeJob::State::Dropped;
    queue_.clear();
  }
  queued_.notify_all();
  if (hooks_.onStop) hooks_.onStop();
  for (auto& t : threads_) t.join();
}

size_t DecodePool::Queued() {
  std::lock_guard lk(mu_);
  return queue_.size();
}

bool DecodePool::Submit(std::shared_ptr<DecodeJob> job) {
  {
    std::lock_guard lk(mu_);
    if (stop_ || queue_.size() >= kQueue) return false;
    job->state = DecodeJob::State::Queued;
    queue_.push_back(std::move(job));
  }
  queued_.notify_one();
  return true;
}

void DecodePool::runFront(std::unique_lock<std::mutex>& lk, Decoders& d) {
  std::shared_ptr<DecodeJob> job = std::move(queue_.front());
  queue_.pop_front();
  job->state = DecodeJob::State::Running;
  lk.unlock();
  if (hooks_.beforeRun) hooks_.beforeRun(*job);
  job->Run(d);
  lk.lock();
  job->state = DecodeJob::State::Done;
  done_.notify_all();
}

void DecodePool::unqueue(DecodeJob& job) {
  if (job.state != DecodeJob::State::Queued) return;
  queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&job](const auto& j) { return j.get() == &job; }));
  job.state = DecodeJob::State::Dropped;
}

bool DecodePool::Drop(DecodeJob& job) {
  std::lock_guard lk(mu_);
  unqueue(job);
  return job.state != DecodeJob::State::Running;
}

bool DecodePool::Collect(DecodeJob& job, Decoders& d) {
  std::unique_lock lk(mu_);
  unqueue(job);
  bool told = false;
  while (job.state == DecodeJob::State::Running) {
    if (!queue_.empty()) {
      // Rather than wait, decode a job after it.
      runFront(lk, d);
      continue;
    }
    if (hooks_.beforeWait && !told) {
      told = true;
      lk.unlock();
      hooks_.beforeWait();
      lk.lock();
      continue;
    }
    done_.wait(lk);
  }
  return job.state == DecodeJob::State::Done;
}

bool DecodePool::RunOne(Decoders& d) {
  std::unique_lock lk(mu_);
  if (queue_.empty()) return false;
  runFront(lk, d);
  return true;
}

void DecodePool::work() {
  // The worker's own decoders, kept from job to job so that their memory is
  // touched once. They never take the memory of a legacy LZ4 frame's 8 MiB
  // blocks, whose content could not fit an output anyway.
  Decoders d;
  d.largeBlocks = false;
  std::unique_lock lk(mu_);
  for (;;) {
    queued_.wait(lk, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    runFront(lk, d);
  }
}

}  // namespace vx::varchive
