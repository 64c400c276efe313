#include "varchive/ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#endif

#include "varchive/decode.h"

namespace vx::varchive {

namespace {

// What a block decoded ahead returns when its content outgrows its buffer,
// or when the reader no longer wants it: it is then left to the reader.
const Error& leftToReader() {
  static const Error& e = *new Error(Error::New("left to the reader"));  // never destroyed, as EndOfStream
  return e;
}

}  // namespace

struct DecodeAhead::Job {
  enum class State { Waiting, Running, Done, Left };

  BlocAt bloc;
  State state = State::Waiting;
  std::atomic<bool> stale{false};  // the reader went past it
  std::unique_ptr<PageBuffer> buf;
  size_t size = 0;
  Error err;
};

bool DecodeAhead::Worthwhile() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 1;
#endif
  return std::thread::hardware_concurrency() > 1;
}

DecodeAhead::DecodeAhead(std::unique_ptr<Source> src) : src_(std::move(src)) {}

std::unique_ptr<DecodeAhead> DecodeAhead::New(const Source& src) {
  auto own = src.At(0);
  if (!own) return nullptr;
  return std::unique_ptr<DecodeAhead>(new DecodeAhead(std::move(own)));
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

DecodeAhead::Job* DecodeAhead::firstWaiting() {
  for (auto& j : jobs_) {
    if (j->state == Job::State::Waiting) return j.get();
  }
  return nullptr;
}

size_t DecodeAhead::pending() const {
  return static_cast<size_t>(
      std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return !j->stale.load(); }));
}

bool DecodeAhead::idle() const {
  if (!worker_.joinable()) return true;
  if (restart_) return false;
  for (const auto& j : jobs_) {
    if (j->state == Job::State::Waiting || j->state == Job::State::Running) return false;
  }
  return !mayScout();
}

bool DecodeAhead::mayScout() const {
  return !scoutEnded_ && pending() < kBlocks && scoutAt_ < readerAt_ + kWindow;
}

void DecodeAhead::Settle() {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (idle()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void DecodeAhead::startDecoding(Job& job) {
  job.state = Job::State::Running;
  if (!spare_.empty()) {
    job.buf = std::move(spare_.back());
    spare_.pop_back();
  } else {
    auto b = std::make_unique<PageBuffer>();
    if (b->Grow(kSlot)) job.buf = std::move(b);
  }
}

void DecodeAhead::release(Job& job) {
  if (job.buf && spare_.size() < kBlocks) spare_.push_back(std::move(job.buf));
  job.buf.reset();
}

void DecodeAhead::runJob(std::unique_lock<std::mutex>& lk, Job& job) {
  startDecoding(job);
  lk.unlock();
  decode(job);
  lk.lock();
  finish(job);
  cv_.notify_all();
}

void DecodeAhead::finish(Job& job) {
  if (job.stale || job.err.Is(leftToReader())) {
    job.state = Job::State::Left;
    release(job);
  } else {
    job.state = Job::State::Done;
  }
}

// Runs unlocked, on whichever thread set the job running; nothing else
// touches the job meanwhile but its stale flag.
void DecodeAhead::decode(Job& job) {
  class Slot : public Writer {
   public:
    explicit Slot(Job& job) : job_(job) {}
    Error Write(std::string_view bytes) override {
      size_t cap = job_.buf ? kSlot : 0;
      if (job_.stale.load(std::memory_order_relaxed) || bytes.size() > cap - job_.size) {
        return leftToReader();
      }
      std::memcpy(job_.buf->data() + job_.size, bytes.data(), bytes.size());
      job_.size += bytes.size();
      return {};
    }
    std::span<char> Space() override {
      if (!job_.buf || job_.stale.load(std::memory_order_relaxed)) return {};
      return {job_.buf->data() + job_.size, kSlot - job_.size};
    }
    void Commit(size_t n) override { job_.size += n; }

   private:
    Job& job_;
  };

  auto src = src_->At(job.bloc.at);
  if (!src) {
    job.err = leftToReader();
    return;
  }
  BufferedReader reader(*src);
  StreamInput in(reader, job.bloc.length, ThreadPieces());
  if (job.bloc.code == Lz4Compression) {
    // Legacy frames decode in blocks of 8 MiB, which no slot holds: the
    // worker's memory is not spent on them.
    if (Error err = in.Need(4)) {
      job.err = err;
      return;
    }
    if (Lz4LegacyAhead(in.Avail())) {
      job.err = leftToReader();
      return;
    }
  }
  Slot slot(job);
  int64_t written = 0;
  job.err = DecodePayload(job.bloc.code, in, slot, written);
}

bool DecodeAhead::Take(const BlocAt& bloc, Writer& out, int64_t& written, Error& err) {
  std::unique_lock lk(mu_);
  readerAt_ = bloc.at;
  // Blocks the reader went past: their entries were not extracted.
  Job* job = nullptr;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    Job& j = **it;
    if (j.bloc.at > bloc.at) break;
    if (j.bloc.at == bloc.at && !j.stale) {
      job = &j;
      break;
    }
    if (j.state == Job::State::Running) {
      j.stale = true;
      ++it;
    } else {
      release(j);
      it = jobs_.erase(it);
    }
  }
  auto drop = [this](Job* j) {
    release(*j);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [j](const auto& p) { return p.get() == j; });
    jobs_.erase(it);
    cv_.notify_all();
  };

  if (job == nullptr) {
    if (!started_) {
      started_ = true;
      try {
        worker_ = std::thread(&DecodeAhead::run, this);
      } catch (const std::system_error&) {
        // No thread to be had: everything is decoded here, as without one.
      }
    }
    if (scoutAt_ <= bloc.at && worker_.joinable()) {
      // The scout is behind: start it again after this block.
      restart_ = bloc.at + bloc.length;
      scoutAt_ = *restart_;
      scoutEnded_ = false;
      ++scoutGen_;
    }
    cv_.notify_all();
    return false;
  }

  for (;;) {
    if (job->state == Job::State::Waiting || job->state == Job::State::Left) {
      // Not begun, or too large to keep: decoded here, straight into the
      // output, while the worker goes on with the blocks after it.
      drop(job);
      return false;
    }
    if (job->state == Job::State::Done) break;
    // The worker is on it: rather than wait, decode a block after it.
    if (Job* next = firstWaiting()) {
      runJob(lk, *next);
      continue;
    }
    cv_.wait(lk);
  }

  lk.unlock();
  // Done: only this thread touches it now.
  const char* data = job->buf ? job->buf->data() : nullptr;
  for (size_t off = 0; off < job->size;) {
    size_t n = std::min(job->size - off, StreamInput::kPiece);
    if ((err = out.Write({data + off, n}))) break;
    written += static_cast<int64_t>(n);
    off += n;
  }
  if (!err) err = job->err;
  lk.lock();
  drop(job);
  return true;
}

void DecodeAhead::run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    // Find the blocks first, so that the reader's thread, when it would
    // wait, has one to decode too.
    if (restart_) {
      uint64_t at = *restart_;
      restart_.reset();
      uint64_t gen = scoutGen_;
      lk.unlock();
      openScout(at);
      lk.lock();
      if (gen == scoutGen_ && !scout_) scoutEnded_ = true;
      continue;
    }
    if (mayScout()) {
      uint64_t gen = scoutGen_;
      lk.unlock();
      std::optional<BlocAt> found = scoutStep();
      std::optional<uint64_t> at = scout_ ? scout_->Offset() : std::nullopt;
      lk.lock();
      if (gen != scoutGen_ || restart_) continue;  // the reader moved it on meanwhile
      if (!at) {
        scoutEnded_ = true;
        continue;
      }
      scoutAt_ = *at;
      if (found && found->at >= readerAt_) {
        auto job = std::make_unique<Job>();
        job->bloc = *found;
        jobs_.push_back(std::move(job));
      }
      continue;
    }
    if (Job* j = firstWaiting()) {
      runJob(lk, *j);
      continue;
    }
    cv_.wait(lk);
  }
}

void DecodeAhead::openScout(uint64_t at) {
  scout_.reset();
  scoutSrc_ = src_->At(at);
  if (scoutSrc_) scout_ = VArchiveReader::New(*scoutSrc_);
  // Restarts are right after a block of a regular file.
  scoutInFile_ = true;
}

// One block further. A compressed block of a regular file is returned; the
// scout is dropped where the archive ends or cannot be read, and the reader
// finds out for itself what is there.
std::optional<BlocAt> DecodeAhead::scoutStep() {
  if (!scout_) return std::nullopt;
  if (scout_->nextBlocType == DataBloc) {
    auto [b, err] = scout_->PassBloc();
    if (err) {
      scout_.reset();
      return std::nullopt;
    }
    // A payload larger than a slot would not decode into one.
    if (scoutInFile_ && b.code != NoCompression && b.length <= kSlot) return b;
    return std::nullopt;
  }
  if (scout_->nextBlocType == HeaderBloc) {
    auto [kind, err] = scout_->PassHeader();
    if (err) {
      scout_.reset();
      return std::nullopt;
    }
    scoutInFile_ = KindOf(kind) == EntryKind::File;
    return std::nullopt;
  }
  scout_.reset();
  return std::nullopt;
}

}  // namespace vx::varchive
