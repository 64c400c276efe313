#include "extract/finisher.h"

#include <iterator>
#include <memory>
#include <utility>

#include "decode/decode.h"

namespace vx::varchive {

uint64_t Content::Copied() const {
  uint64_t n = 0;
  for (const Stretch& s : stretches) n += s.length;
  return n;
}

namespace {

// What the kernel does not move is copied as the reader copies a stored
// payload: the same pieces, the same errors.
Error copyStretch(Writer& file, const Source& source, const Content::Stretch& s) {
  uint64_t moved = source.CopyOut(s.offset, s.length, file.Handle());
  if (moved == s.length) return {};
  std::unique_ptr<Source> rest = source.At(s.offset + moved);
  if (!rest) return UnexpectedEnd();
  BufferedReader reader(*rest, 0);
  PageBuffer buf;
  StreamInput in(reader, s.length - moved, buf);
  int64_t written = 0;
  return CopyStored(in, file, written);
}

}  // namespace

Error WriteContent(Writer& file, const Content& content) {
  size_t from = 0;
  for (const Content::Stretch& s : content.stretches) {
    if (s.at > from) {
      if (Error err = file.Write(std::string_view(content.bytes).substr(from, s.at - from))) return err;
      from = s.at;
    }
    if (Error err = copyStretch(file, *content.source, s)) return err;
  }
  if (from < content.bytes.size()) return file.Write(std::string_view(content.bytes).substr(from));
  return {};
}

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

void Finisher::Post(NewFile file, Content content) {
  if (hooks_.beforePost) hooks_.beforePost();
  uint64_t copied = content.Copied();
  std::unique_lock lk(mu_);
  // What the content holds, not only what it uses, counts. One file larger
  // than the bound still goes, alone.
  size_t held = content.Held();
  auto room = [&] { return failed_ || queue_.empty() || (queue_.size() < maxFiles_ && bytes_ + held <= maxBytes_); };
  if (!room() && waiting_) wake_.notify_one();  // a full queue never waits on a sleeping finisher
  room_.wait(lk, room);
  if (failed_) {
    lk.unlock();
    TakeBack(file);
    return;
  }
  bytes_ += held;
  copied_ += copied;
  queue_.push_back({std::move(file), std::move(content)});
  if (!thread_.joinable()) thread_ = std::thread(&Finisher::run, this);
  // An idle finisher is woken for a batch, not for every file: each wake
  // costs both threads a system call. Stretches to copy are as much work
  // as the bytes they hold.
  bool wake = waiting_ && (queue_.size() >= kBatch || bytes_ + copied_ >= maxBytes_ / 2);
  lk.unlock();
  if (wake) wake_.notify_one();
}

bool Finisher::Failed() const {
  std::lock_guard lk(mu_);
  return failed_;
}

uint64_t Finisher::Backlog() const {
  std::lock_guard lk(mu_);
  return copied_ + copying_;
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
      copied_ = 0;
    }
  }
  size_t done = 0;
  Outcome o = finish(mine, done);

  std::unique_lock lk(mu_);
  // The batch being finished came before these.
  room_.wait(lk, [&] { return !busy_; });
  if (failed_) {
    // All of these came after the failing file, and before what the
    // failing batch left.
    takeBackQueued();
    takeBack(mine, 0);
    takeBack(left_, 0);
    return failure_;
  }
  if (o.kind != Outcome::Kind::Created) {
    failed_ = true;
    failure_ = o;
    // The failing file stays as far as it got, as it would at its place.
    takeBack(mine, done + 1);
  }
  return o;
}

void Finisher::takeBack(std::vector<Job>& jobs, size_t from) {
  // Newest first: a directory made ahead is empty by its turn.
  for (size_t k = jobs.size(); k > from; --k) TakeBack(jobs[k - 1].file);
  jobs.clear();
}

Outcome Finisher::finish(std::vector<Job>& jobs, size_t& done) {
  Outcome o;
  for (done = 0; done < jobs.size(); ++done) {
    Job& job = jobs[done];
    if (Error err = WriteContent(job.file.file, job.content)) {
      // As a write into the file fails in the extraction's own loop.
      o = {Outcome::Kind::Stop, "error reading bloc ", std::move(err)};
    } else {
      o = FinishFile(job.file);
    }
    if (o.kind != Outcome::Kind::Created) break;
    job.content = {};
  }
  return o;
}

void Finisher::takeBackQueued() {
  takeBack(queue_, 0);
  bytes_ = 0;
  copied_ = 0;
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
      takeBack(left_, 0);
      return;
    }
    // All that is queued, in one go: the lock is taken once a batch, not
    // once a file.
    batch.swap(queue_);
    bytes_ = 0;
    copying_ = copied_;
    copied_ = 0;
    busy_ = true;
    lk.unlock();
    room_.notify_one();

    if (hooks_.beforeBatch) hooks_.beforeBatch();
    size_t done = 0;
    Outcome o = finish(batch, done);

    lk.lock();
    busy_ = false;
    copying_ = 0;
    if (o.kind != Outcome::Kind::Created) {
      failed_ = true;
      failure_ = std::move(o);
      // Taken back with what came after them, once that is known.
      left_.assign(std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(done) + 1),
                   std::make_move_iterator(batch.end()));
    }
    batch.clear();
    if (queue_.empty() || failed_) room_.notify_all();
  }
}

}  // namespace vx::varchive
