#include "varchive/finisher.h"

#include <utility>

namespace vx::varchive {

Finisher::Finisher(size_t maxFiles, size_t maxBytes, Hooks hooks)
    : maxFiles_(maxFiles), maxBytes_(maxBytes), hooks_(std::move(hooks)) {}

Finisher::~Finisher() { Stop(); }

void Finisher::Stop() {
  {
    std::lock_guard lk(mu_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Finisher::Post(NewFile file, std::string content) {
  if (hooks_.beforePost) hooks_.beforePost();
  std::unique_lock lk(mu_);
  // What the content holds, not only what it uses, counts. One file larger
  // than the bound still goes, alone.
  size_t held = content.capacity();
  auto room = [&] { return failed_ || queue_.empty() || (queue_.size() < maxFiles_ && bytes_ + held <= maxBytes_); };
  if (!room() && waiting_) wake_.notify_one();  // a full queue never waits on a sleeping finisher
  room_.wait(lk, room);
  if (failed_) {
    lk.unlock();
    TakeBack(file);
    return;
  }
  bytes_ += held;
  queue_.push_back({std::move(file), std::move(content)});
  if (!thread_.joinable()) thread_ = std::thread(&Finisher::run, this);
  // An idle finisher is woken for a batch, not for every file: each wake
  // costs both threads a system call.
  bool wake = waiting_ && (queue_.size() >= kBatch || bytes_ >= maxBytes_ / 2);
  lk.unlock();
  if (wake) wake_.notify_one();
}

bool Finisher::Failed() const {
  std::lock_guard lk(mu_);
  return failed_;
}

Outcome Finisher::Drain() {
  // What still waits is finished here: cheaper than waking the finisher for
  // it and sleeping until it is done.
  std::vector<Job> mine;
  {
    std::lock_guard lk(mu_);
    if (!failed_) {
      mine.swap(queue_);
      bytes_ = 0;
    }
  }
  size_t done = 0;
  Outcome o = finish(mine, done);

  std::unique_lock lk(mu_);
  // The batch being finished came before these.
  room_.wait(lk, [&] { return !busy_; });
  if (failed_) {
    // All of these came after the failing file; finish took back those
    // after `done` already.
    takeBackQueued();
    for (size_t k = 0; k <= done && k < mine.size(); ++k) TakeBack(mine[k].file);
    return failure_;
  }
  if (o.kind != Outcome::Kind::Created) {
    failed_ = true;
    failure_ = o;
  }
  return o;
}

Outcome Finisher::finish(std::vector<Job>& jobs, size_t& done) {
  Outcome o;
  for (done = 0; done < jobs.size(); ++done) {
    Job& job = jobs[done];
    if (Error err = job.file.file.Write(job.content)) {
      // As a write into the file fails in the extraction's own loop.
      o = {Outcome::Kind::Stop, "error reading bloc ", std::move(err)};
    } else {
      o = FinishFile(job.file);
    }
    if (o.kind != Outcome::Kind::Created) break;
    job.content = {};
  }
  // The failing file stays as far as it got, as it would at its place;
  // those after it are taken back.
  for (size_t k = done + 1; k < jobs.size(); ++k) TakeBack(jobs[k].file);
  return o;
}

void Finisher::takeBackQueued() {
  for (Job& j : queue_) TakeBack(j.file);
  queue_.clear();
  bytes_ = 0;
}

void Finisher::run() {
  std::vector<Job> batch;
  std::unique_lock lk(mu_);
  for (;;) {
    waiting_ = true;
    wake_.wait(lk, [&] { return ending_ || (!queue_.empty() && !failed_); });
    waiting_ = false;
    if (queue_.empty() || failed_) {
      takeBackQueued();
      return;
    }
    // All that is queued, in one go: the lock is taken once a batch, not
    // once a file.
    batch.swap(queue_);
    bytes_ = 0;
    busy_ = true;
    lk.unlock();
    room_.notify_one();

    if (hooks_.beforeBatch) hooks_.beforeBatch();
    size_t done = 0;
    Outcome o = finish(batch, done);
    batch.clear();

    lk.lock();
    busy_ = false;
    if (o.kind != Outcome::Kind::Created) {
      failed_ = true;
      failure_ = std::move(o);
    }
    if (queue_.empty() || failed_) room_.notify_all();
  }
}

}  // namespace vx::varchive
