#include "extract/finisher.h"

#include <iterator>
#include <memory>
#include <utility>

#include "base/thread.h"
#include "decode/decode.h"
#include "format/payload.h"
#include "format/reader.h"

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

// The data blocks of a file, decoded again from the archive.
Error decodeAgain(Writer& file, const Source& source, int64_t at) {
  std::unique_ptr<Source> from = source.At(static_cast<uint64_t>(at));
  std::unique_ptr<VArchiveReader> r = from ? VArchiveReader::New(*from) : nullptr;
  if (!r) return UnexpectedEnd();
  while (r->nextBlocType == DataBloc) {
    if (Error err = r->ReadBloc(&file).err) return err;
  }
  return {};
}

}  // namespace

Error WriteContent(Writer& file, const Content& content) {
  if (content.blocksAt >= 0) return decodeAgain(file, *content.source, content.blocksAt);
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

size_t Job::Held() const {
  size_t n = sizeof(Job) + spec.Path.capacity() + spec.Meta.LinkDest.capacity() + file.name.capacity() +
             file.file.Path().capacity() + content.Held();
  for (const std::string& d : undo.dirs) n += sizeof d + d.capacity();
  return n + undo.name.capacity();
}

Finisher::Finisher(size_t maxJobs, size_t maxBytes, Hooks hooks)
    : maxJobs_(maxJobs), maxBytes_(maxBytes), hooks_(std::move(hooks)) {}

Finisher::~Finisher() { Stop(); }

void Finisher::beforeWait(std::unique_lock<std::mutex>& lk) {
  if (!hooks_.beforeWait) return;
  lk.unlock();
  hooks_.beforeWait();
  lk.lock();
}

void Finisher::Stop() {
  {
    std::unique_lock lk(mu_);
    ending_ = true;
    if (thread_.joinable()) beforeWait(lk);
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Finisher::Post(Job job) {
  if (hooks_.beforePost) hooks_.beforePost();
  uint64_t copied = job.content.Copied();
  size_t held = job.Held();
  std::unique_lock lk(mu_);
  if (failed_.load(std::memory_order_relaxed)) {
    left_.push_back(std::move(job));
    return;
  }
  // What a job holds, not only what it uses, counts. One job larger than
  // the bound still goes, alone.
  auto room = [&] {
    return failed_.load(std::memory_order_relaxed) || queue_.empty() ||
           (queue_.size() < maxJobs_ && bytes_ + held <= maxBytes_);
  };
  if (!room()) {
    if (waiting_) wake_.notify_one();  // a full queue never waits on a sleeping finisher
    beforeWait(lk);
    room_.wait(lk, room);
  }
  if (failed_.load(std::memory_order_relaxed)) {
    left_.push_back(std::move(job));
    return;
  }
  bytes_ += held;
  copied_ += copied;
  queue_.push_back(std::move(job));
  if (!thread_.joinable() && !threadless_ && !StartThread(thread_, [this] { run(); })) threadless_ = true;
  if (threadless_) {
    // No second thread: each job is finished as it comes, in order.
    finishHere(lk);
    return;
  }
  // An idle finisher is woken for a batch, not for every file: each wake
  // costs both threads a system call. Stretches to copy are as much work
  // as the bytes they hold.
  bool wake = waiting_ && (queue_.size() >= kBatch || bytes_ + copied_ >= maxBytes_ / 2);
  lk.unlock();
  if (wake) wake_.notify_one();
}

void Finisher::Flush() {
  std::unique_lock lk(mu_);
  bool wake = waiting_ && !queue_.empty();
  lk.unlock();
  if (wake) wake_.notify_one();
}

uint64_t Finisher::Backlog() const {
  std::lock_guard lk(mu_);
  return copied_ + copying_.load(std::memory_order_relaxed);
}

size_t Finisher::Pending() const {
  std::lock_guard lk(mu_);
  return queue_.size() + taken_;
}

void Finisher::finishHere(std::unique_lock<std::mutex>& lk) {
  std::vector<Job> mine;
  mine.swap(queue_);
  bytes_ = 0;
  copied_ = 0;
  lk.unlock();
  size_t done = 0;
  Outcome o = finish(mine, done);
  mine.erase(mine.begin(), mine.begin() + static_cast<ptrdiff_t>(done));
  lk.lock();
  if (o.kind != Outcome::Kind::Created) {
    failure_ = std::move(o);
    handBack(mine);
  }
}

void Finisher::handBack(std::vector<Job>& from) {
  // In archive order: the failing job and the rest of its batch, then what
  // was queued meanwhile; what is posted from now on goes after them.
  left_ = std::move(from);
  left_.insert(left_.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  bytes_ = 0;
  copied_ = 0;
  failed_.store(true, std::memory_order_release);
}

Outcome Finisher::Drain(std::vector<Job>& failed) {
  std::unique_lock lk(mu_);
  // The batch being finished came before what is queued: its outcome first.
  // The finisher takes no other meanwhile: what is queued is this thread's.
  if (busy_) {
    draining_ = true;
    beforeWait(lk);
    room_.wait(lk, [&] { return !busy_; });
    draining_ = false;
  }
  if (!failed_.load(std::memory_order_relaxed)) finishHere(lk);
  if (!failed_.load(std::memory_order_relaxed)) return {};
  // From the failing job on, in archive order: the rest of its batch, then
  // what was queued or posted after it.
  failed = std::move(left_);
  left_.clear();
  failed.insert(failed.end(), std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  bytes_ = 0;
  copied_ = 0;
  failed_.store(false, std::memory_order_release);
  room_.notify_all();
  return std::exchange(failure_, {});
}

Outcome Finisher::finish(std::vector<Job>& jobs, size_t& done, std::atomic<uint64_t>* left) {
  Outcome o;
  for (done = 0; done < jobs.size(); ++done) {
    Job& job = jobs[done];
    if (!job.file.dir) continue;  // a directory: nothing left to do
    if (job.toMake) {
      // Never over what stands at its name: only archive order may replace.
      o = MakePrepared(job.spec, false, job.undo, job.file);
      if (o.kind != Outcome::Kind::Fill) break;
      job.toMake = false;
    }
    if (Error err = job.written ? Error() : WriteContent(job.file.file, job.content)) {
      // As a write into the file fails in the extraction's own loop.
      o = {Outcome::Kind::Stop, "error reading bloc ", std::move(err)};
    } else {
      o = FinishFile(job.file, job.spec.Path);
    }
    if (left && !job.written) left->fetch_sub(job.content.Copied(), std::memory_order_relaxed);
    if (o.kind != Outcome::Kind::Created) break;
  }
  return o;
}

void Finisher::run() {
  std::vector<Job> batch;
  std::unique_lock lk(mu_);
  for (;;) {
    waiting_ = true;
    wake_.wait(lk, [&] {
      return ending_ || (!queue_.empty() && !draining_ && !failed_.load(std::memory_order_relaxed));
    });
    waiting_ = false;
    if (ending_) return;
    // All that is queued, in one go: the lock is taken once a batch, not
    // once a file.
    batch.swap(queue_);
    bytes_ = 0;
    copying_.store(copied_, std::memory_order_relaxed);
    copied_ = 0;
    busy_ = true;
    taken_ = batch.size();
    lk.unlock();
    room_.notify_one();

    if (hooks_.beforeBatch) hooks_.beforeBatch();
    size_t done = 0;
    Outcome o = finish(batch, done, &copying_);
    // What is finished is let go before the lock is taken: the reader may
    // be waiting for it.
    batch.erase(batch.begin(), batch.begin() + static_cast<ptrdiff_t>(done));
    if (hooks_.afterBatch) hooks_.afterBatch();

    lk.lock();
    busy_ = false;
    taken_ = 0;
    copying_.store(0, std::memory_order_relaxed);
    if (o.kind != Outcome::Kind::Created) {
      failure_ = std::move(o);
      handBack(batch);
    }
    batch.clear();
    room_.notify_all();
  }
}

}  // namespace vx::varchive
