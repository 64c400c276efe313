#include "format/read_ahead.h"

#include <algorithm>
#include <utility>

#include "decode/pool.h"

namespace vx::varchive {

namespace {

static_assert(ReadAhead::kHeldPayload <= DecodeJob::kOutput);
// The least output a job gets: room for a block of a file that claims to be
// empty, and no smaller allocations than that.
constexpr size_t kLeastOutput = 4096;

}  // namespace

ReadAhead::ReadAhead(BlockParser& parser, std::shared_ptr<DecodePool> pool)
    : parser_(parser),
      type_(parser.Type()),
      canWait_(!parser.source().Offset().has_value()),
      poolTried_(pool != nullptr),
      pool_(std::move(pool)) {}

ReadAhead::~ReadAhead() = default;

void ReadAhead::Stop() {
  if (pool_) pool_->Stop();
}

std::optional<ReadAhead::Item> ReadAhead::take() {
  if (items_.empty()) return std::nullopt;
  Item it = std::move(items_.front());
  items_.pop_front();
  bytes_ -= it.bytes;
  if (it.submitted) --jobs_;
  return it;
}

Result<FileSpec> ReadAhead::Next() {
  while (type_ == DataBloc) {
    if (Error err = ReadBloc(nullptr).err) return {{}, err};
  }
  if (type_ == EofBloc) return {{}, EndOfStream()};
  if (type_ != HeaderBloc) return {{}, InvalidHeaderType()};
  fill();
  auto it = take();
  if (!it) {
    // Parsing ahead stands where the caller does.
    auto res = parser_.Next();
    type_ = parser_.Type();
    return res;
  }
  if (it->spec.err) {
    fail();
  } else {
    type_ = it->nextType;
  }
  return std::move(it->spec);
}

Error ReadAhead::NextEntry(EntryKind& kind, std::string_view& path) {
  auto [spec, err] = Next();
  if (err) return err;
  held_ = std::move(spec);
  kind = held_.Kind;
  path = held_.Path;
  return {};
}

// Parses headers and data blocks ahead, in archive order, while the bounds
// allow. A data block's head is read first; its payload is then held (or
// left in the file for whoever decodes it, see readHeld), and submitted to
// the pool, when it is a compressed payload of a regular file small enough
// to hold. Any other payload stays in the source, and parsing ahead waits
// there until the caller has taken it straight from the source: a stored or
// large payload, a block after a directory or a link, or one that would go
// over the bounds now (held later, once there is room). An error
// ends parsing ahead; it is kept as the item's result. Only the item the
// caller waits for, the first, may wait for input.
void ReadAhead::fill() {
  for (;;) {
    if (blocked_) {
      if (items_.empty()) return;
      Item& last = items_.back();
      if (!last.pending && !last.typePending) return;
      // The caller waits for this very block: reading it may wait too.
      bool wait = !canWait_ || items_.size() == 1;
      if (last.pending) {
        if (!last.holdable) return;
        if (!last.job && !holdPayload(last)) return;
        if (!readHeld(last, wait)) return;
      }
      Error err = parser_.ReadType(wait);
      if (err.Is(NotArrived())) return;
      last.typePending = false;
      last.after = err;
      last.nextType = parser_.Type();
      blocked_ = static_cast<bool>(err);
      continue;
    }
    bool first = items_.empty();
    if (!first && (items_.size() >= kItems || bytes_ >= kBytes)) return;
    bool wait = !canWait_ || first;
    if (parser_.Type() == HeaderBloc) {
      auto spec = parser_.Spec(wait);
      if (spec.err.Is(NotArrived())) return;
      Item it;
      it.header = true;
      it.spec = std::move(spec);
      it.nextType = parser_.Type();
      if (it.spec.err) {
        blocked_ = true;
      } else {
        inFile_ = it.spec.value.Kind == EntryKind::File;
        fileSize_ = it.spec.value.Meta.StSize;
        it.bytes = it.spec.value.Path.size() + it.spec.value.Meta.LinkDest.size();
      }
      bytes_ += it.bytes;
      items_.push_back(std::move(it));
      continue;
    }
    if (parser_.Type() != DataBloc) return;
    Error err = parser_.Head(wait);
    if (err.Is(NotArrived())) return;
    Item it;
    it.err = err;
    it.code = parser_.Code();
    it.length = parser_.Length();
    it.nextType = parser_.Type();
    it.pending = !err;
    it.holdable = !err && inFile_ && it.code != NoCompression && it.length <= kHeldPayload;
    blocked_ = true;
    items_.push_back(std::move(it));
  }
}

bool ReadAhead::holdPayload(Item& last) {
  if (!poolTried_) {
    // The first block worth decoding ahead.
    poolTried_ = true;
    if (size_t n = DecodePool::Workers()) pool_ = std::make_shared<DecodePool>(n);
  }
  if (!pool_) return false;
  // A block of a file decodes to no more than the file's size, unless the
  // archive lies; then the caller decodes it again itself.
  last.out = static_cast<size_t>(std::clamp<int64_t>(fileSize_, kLeastOutput, DecodeJob::kOutput));
  size_t held = last.length;
  if (jobs_ >= kJobs || bytes_ + held + last.out > kBytes) return false;
  auto job = std::make_shared<DecodeJob>();
  job->code = last.code;
  job->length = last.length;
  job->payload = std::make_unique<PageBuffer>();
  job->output = std::make_unique<PageBuffer>();
  // Both in the shared pages, or the block waits for room there (from a
  // source that cannot tell what is there, the payload's memory follows the
  // bytes that arrive).
  if (!canWait_ && !job->payload->GrowInPages(last.length)) return false;
  if (!job->output->GrowInPages(last.out)) return false;
  last.job = std::move(job);
  last.bytes = held + last.out;
  bytes_ += last.bytes;
  return true;
}

bool ReadAhead::readHeld(Item& last, bool wait) {
  DecodeJob& job = *last.job;
  // A payload that reading in order seeks over when its entry is passed
  // over is not read here either: whoever decodes it reads it. An entry
  // passed over then meets no failure that reading in order never meets.
  Error err = parser_.reader().SeeksOver(last.length) ? parser_.Leave(*job.payload, job.got, job.rest)
                                                       : parser_.Hold(*job.payload, wait);
  if (err.Is(NotArrived())) return false;
  last.pending = false;
  if (err) {
    // Parsing ahead stays blocked for good: the block's result.
    last.err = err;
    return false;
  }
  last.typePending = true;
  if (pool_->Submit(last.job)) {
    last.submitted = true;
    ++jobs_;
  } else {
    // Decoded by the caller's thread when it comes to it.
    job.output.reset();
    last.bytes -= last.out;
    bytes_ -= last.out;
  }
  return true;
}

Result<int64_t> ReadAhead::ReadBloc(Writer* out) {
  if (type_ != DataBloc) return {0, Error::New("invalid data bloc type")};
  fill();
  auto taken = take();
  if (!taken) {
    // Parsing ahead stands where the caller does.
    auto res = parser_.ReadBloc(out);
    type_ = parser_.Type();
    return res;
  }
  Item& it = *taken;
  if (it.err) {
    fail();
    return {0, it.err};
  }
  if (it.pending) {
    auto res = parser_.Payload(out);
    if (res.err) {
      fail();
    } else {
      type_ = parser_.Type();
      blocked_ = false;
    }
    return res;
  }

  DecodeJob& job = *it.job;
  Decoders& decoders = parser_.decoders();
  int64_t written = 0;
  Error err;
  if (out == nullptr) {
    // Passed over: decoded in vain, if at all. A worker that runs it
    // still lets its buffers go once done.
    if (it.submitted) pool_->Drop(job);
  } else {
    bool done = it.submitted && pool_->Collect(job, decoders);
    if (!done && job.output) {
      // Not begun: run here into its own output, as a worker would, so
      // that this thread's decoders keep their buffers untouched.
      job.Run(decoders);
      done = true;
    }
    if (done && job.fits) {
      if (job.size > 0) err = out->Write(job.Content());
      if (!err) {
        written = static_cast<int64_t>(job.size);
        err = job.err;
      }
    } else {
      // Its content outgrew the output, or it was never submitted: decoded
      // from the payload held, straight into the output.
      err = job.Fetch();
      if (!err) {
        MemoryInput in(job.Payload());
        err = DecodePayload(decoders, job.code, in, *out, written);
      }
    }
  }
  if (!err) err = it.after;
  if (err) {
    fail();
    return {0, err};
  }
  type_ = it.nextType;
  return {written, {}};
}

}  // namespace vx::varchive
