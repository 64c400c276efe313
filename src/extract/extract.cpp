// The extraction loop. Each entry is placed, then made: ahead of the files
// still being finished when the ordering function allows, in archive order
// otherwise. Whatever goes wrong with work done ahead sends the run back to
// archive order: what was made ahead is taken back, newest first, and made
// again in order, where the failure, if it comes again, is reported as the
// in-order run reports it.
#include "extract/extract.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/interrupt.h"
#include "decode/pool.h"
#include "disk/disk.h"
#include "extract/ahead.h"

namespace vx::varchive {

namespace {

// What a file whose own name could not be made in order is written into:
// nothing, as its data blocks are passed over.
class Nowhere : public Writer {
 public:
  Error Write(std::string_view) override { return {}; }
};

// A file's content held while it is made ahead: bytes up to `cap`, and
// stretches of stored payloads left in the archive when `source` can be
// read anywhere. Past that, `overflow` says where the rest goes, after what
// is held; null there ends the run.
class Held : public Writer {
 public:
  Held(const Source* source, int64_t declared, size_t cap, std::function<Writer*()> overflow)
      : cap_(cap),
        expected_(static_cast<size_t>(std::clamp<int64_t>(declared, 0, static_cast<int64_t>(cap)))),
        overflow_(std::move(overflow)) {
    content_.source = source;
  }

  Error Write(std::string_view bytes) override {
    if (!out_ && content_.bytes.size() + bytes.size() <= cap_) {
      if (content_.bytes.empty()) content_.bytes.reserve(std::max(expected_, bytes.size()));
      content_.bytes.append(bytes);
      return {};
    }
    if (!out_) {
      out_ = overflow_();
      if (!out_) return RunEnded();
      if (Error err = Release(*out_)) return err;
    }
    return out_->Write(bytes);
  }
  intptr_t Handle() const override { return out_ ? out_->Handle() : -1; }
  bool Defers() const override { return !out_ && content_.source != nullptr; }
  bool Defer(uint64_t offset, uint64_t n) override {
    if (!Defers() || content_.stretches.size() >= kMostStretches) return false;
    content_.stretches.push_back({content_.bytes.size(), offset, n});
    return true;
  }

  // Writes what is held into `file`, and holds nothing from then on.
  Error Release(Writer& file) {
    Content held = std::exchange(content_, {});
    return WriteContent(file, held);
  }
  // What is held.
  Content Take() { return std::exchange(content_, {}); }

  // What Write returns once `overflow` found the run ended.
  static const Error& RunEnded() {
    static const Error e = Error::New("the extraction ended");
    return e;
  }

 private:
  // A file of many stored blocks is written in order instead.
  static constexpr size_t kMostStretches = 1024;

  size_t cap_;
  size_t expected_;  // the declared size, made room for at the first write
  std::function<Writer*()> overflow_;
  Content content_;
  Writer* out_ = nullptr;
};

using Ended = std::optional<Extraction>;

class Run {
 public:
  Run(VArchiveReader& reader, const std::string& dest, const ExtractOptions& opts)
      : reader_(&reader), dest_(dest), opts_(opts), disk_(dest) {}

  Extraction Go();

 private:
  // A job made ahead, and what became of it since.
  struct Current {
    Job job;
    bool undone = false;  // taken back while catching up
    bool inOrder = false;  // caught up with while filled: finished here
    bool nowhere = false;  // ... and its name could not be made in order
  };

  int stopSignal() const { return opts_.interrupted ? opts_.interrupted() : 0; }
  void report(const Outcome& o, std::string_view path) const {
    if (opts_.report) opts_.report(o, path);
  }
  static Extraction failed(Error err) { return {Extraction::End::Failed, {}, std::move(err)}; }
  Extraction interrupted() const { return {Extraction::End::Interrupted, {}, {}, stopSignal()}; }
  // What the in-order run does with an entry's outcome: a line for the
  // log, and whether the run ends there.
  Ended told(const Outcome& o, std::string_view path) const;

  AheadFacts factsOf(const FileSpec& spec, const Placement& p) const;
  // The entry's data blocks from the reader into `out`; a stop signal ends
  // it between two.
  Error readBlocks(Writer& out);
  bool replayable(const FileSpec& spec) const { return again_ != nullptr && spec.DataAt >= 0; }

  // The entry in archive order: placed again, made, its content from
  // `record` (then `after` as its data block's failure) or from the reader.
  // `readEarly`: `record` was read before the file was made.
  Ended inOrder(const FileSpec& spec, const Content* record, const Error& after, bool readEarly = false);
  // The data blocks from `blocksAt` in the archive passed over, as the
  // reader would have passed them: the run reads on after them.
  Ended passAgain(int64_t blocksAt);
  // Every job queued is finished. Should one fail, it and everything made
  // after it (`current` last) are taken back and made again in order.
  Ended catchUp(Current* current = nullptr);
  // The entry made ahead; `made` false when it was not, nothing of it read.
  Ended goAhead(FileSpec& spec, const Placement& p, bool& made);
  // Whether the second thread is to make the file, not only finish it.
  bool makeLater(const FileSpec& spec, const Placement& p) const;
  Ended fill(Current& c);
  // Where a file made ahead goes on once its content outgrows what is held.
  Writer* overflow(Current& c);
  // A step of the file made ahead failed, or a signal stopped it.
  Ended failedAhead(Current& c, Held& held, Error berr);

  void takeBack(NewFile& f, Undo& u) {
    if (u.Empty() && f.file.Get() == -1) return;
    TakeBack(f, u);
    disk_.Forget();
  }

  VArchiveReader* reader_;
  // Where the run reads on after passing over blocks read once already.
  std::unique_ptr<Source> restSource_;
  std::unique_ptr<VArchiveReader> rest_;
  const std::string& dest_;
  const ExtractOptions& opts_;
  DiskWriter disk_;
  std::unique_ptr<Finisher> later_;
  const Source* again_ = nullptr;  // the archive, when it can be read again
  bool ahead_ = false;
  bool makeLater_ = true;
  Ended ended_;  // found while a file was filled
  Nowhere nowhere_;
};

Ended Run::told(const Outcome& o, std::string_view path) const {
  switch (o.kind) {
    case Outcome::Kind::Created:
    case Outcome::Kind::Fill:
    case Outcome::Kind::Occupied:
      break;
    case Outcome::Kind::Skipped:
    case Outcome::Kind::Failed:
      report(o, path);
      break;
    case Outcome::Kind::Stop:
      report(o, path);
      return failed(o.err);
    case Outcome::Kind::Fatal:
      return Extraction{Extraction::End::Fatal, o.lead, o.err};
  }
  return std::nullopt;
}

AheadFacts Run::factsOf(const FileSpec& spec, const Placement& p) const {
  AheadFacts f;
  f.kind = spec.Kind;
  f.skipped = p.skipped;
  f.rootThere = p.rootThere;
  f.blocked = p.blocked || p.refused.kind != Outcome::Kind::Created;
  f.late = p.late;
  f.size = spec.Meta.StSize;
  f.held = kHeldAtMost;
  f.replayable = replayable(spec);
  return f;
}

Error Run::readBlocks(Writer& out) {
  while (reader_->nextBlocType == DataBloc) {
    if (stopSignal()) return InterruptedRead();
    if (Error err = reader_->ReadBloc(&out).err) return err;
  }
  return {};
}

Ended Run::inOrder(const FileSpec& spec, const Content* record, const Error& after, bool readEarly) {
  Placement p = disk_.Place(spec);
  Undo undo;
  NewFile f;
  Outcome o = disk_.Make(spec, p, true, undo, f);
  if (o.kind != Outcome::Kind::Fill && readEarly && after) {
    // Its content was read before it was made, and failed: in order it is
    // passed over instead, which may not fail.
    if (Ended e = told(o, spec.Path)) return e;
    if (after.Is(InterruptedRead()) && stopSignal()) return interrupted();
    return passAgain(spec.DataAt);
  }
  if (o.kind == Outcome::Kind::Fill) {
    Error berr;
    if (record) {
      berr = WriteContent(f.file, *record);
      if (!berr) berr = after;
    } else {
      berr = readBlocks(f.file);
    }
    // The file stays as far as it got.
    if (berr.Is(InterruptedRead()) && stopSignal()) return interrupted();
    if (berr) return told({Outcome::Kind::Stop, "error reading bloc ", berr}, spec.Path);
    o = FinishFile(f, spec.Path);
  }
  return told(o, spec.Path);
}

Ended Run::catchUp(Current* current) {
  if (!later_) return std::nullopt;
  std::vector<Job> tail;
  Outcome failure = later_->Drain(tail);
  if (failure.kind == Outcome::Kind::Created) return std::nullopt;
  // The failing job and everything made after it are taken back, newest
  // first...
  if (current && !current->undone) {
    TakeBack(current->job.file, current->job.undo);
    current->undone = true;
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) TakeBack(it->file, it->undo);
  disk_.Forget();
  // ... and made again in archive order, where the failure is told as the
  // in-order run tells it, if it comes again. The rest of the run goes in
  // order too, unless a file made on the second thread only found its name
  // taken: the run then goes on ahead, with files made here, where a name
  // taken is seen before anything is queued behind it.
  if (failure.kind == Outcome::Kind::Occupied) {
    makeLater_ = false;
  } else {
    ahead_ = false;
  }
  for (Job& j : tail) {
    const Content* record = j.spec.Kind == EntryKind::File ? &j.content : nullptr;
    if (Ended e = inOrder(j.spec, record, {})) return e;
  }
  return std::nullopt;
}

Ended Run::passAgain(int64_t blocksAt) {
  std::unique_ptr<Source> from = blocksAt >= 0 ? again_->At(static_cast<uint64_t>(blocksAt)) : nullptr;
  std::unique_ptr<VArchiveReader> r = from ? VArchiveReader::New(*from) : nullptr;
  if (!r) return failed(UnexpectedEnd());
  while (r->nextBlocType == DataBloc) {
    if (Error err = r->ReadBloc(nullptr).err) return failed(err);
  }
  reader_->StopDecodeAhead();
  r->DecodeAheadByDefault(DecodePool::Workers() > 0);
  restSource_ = std::move(from);
  rest_ = std::move(r);
  reader_ = rest_.get();
  return std::nullopt;
}

bool Run::makeLater(const FileSpec& spec, const Placement& p) const {
  // Making a file is most of what a small file costs: left to the second
  // thread while it has little queued, made here while it has much, so
  // that the two share the work whichever way its parts weigh.
  // Read before it is made, its content may have to be passed over again
  // from the archive.
  return makeLater_ && again_ != nullptr && spec.Kind == EntryKind::File && p.WayThere() &&
         spec.Meta.StSize <= static_cast<int64_t>(kHeldAtMost) &&
         later_->Pending() < kMakeLaterBelow;
}

Ended Run::goAhead(FileSpec& spec, const Placement& p, bool& made) {
  Current c;
  if (makeLater(spec, p)) {
    disk_.Prepare(spec, p, c.job.file);
    c.job.toMake = true;
    c.undone = true;  // nothing of it stands yet
  } else {
    // Only what can be taken back: a file never replaces anything here.
    Outcome o = disk_.Make(spec, p, false, c.job.undo, c.job.file);
    bool ok = spec.Kind == EntryKind::Dir ? o.kind == Outcome::Kind::Created : o.kind == Outcome::Kind::Fill;
    if (!ok) {
      // Whatever it met, it meets again in order, where it is told.
      takeBack(c.job.file, c.job.undo);
      made = false;
      return std::nullopt;
    }
  }
  made = true;
  c.job.spec = std::move(spec);
  if (c.job.spec.Kind == EntryKind::Dir) {
    // Queued with the files, to be taken back should one before it fail.
    if (!c.job.undo.Empty()) later_->Post(std::move(c.job));
    return std::nullopt;
  }
  return fill(c);
}

Ended Run::fill(Current& c) {
  Job& job = c.job;
  // Stored payloads are left to the second thread to copy while it has
  // little else to do, and copied on this one otherwise; but not a file
  // larger than what is left to it, which would then wait idle for this
  // one to copy it.
  uint64_t backlog = again_ ? later_->Backlog() : 0;
  bool here = backlog >= kCopyBacklog && static_cast<uint64_t>(job.spec.Meta.StSize) <= backlog;
  const Source* defer = again_ && !here ? again_ : nullptr;
  Held held(defer, job.spec.Meta.StSize, kHeldAtMost, [this, &c] { return overflow(c); });
  Error berr = readBlocks(held);
  if (ended_) return std::exchange(ended_, std::nullopt);
  if (c.inOrder) {
    if (c.nowhere) return std::nullopt;
    if (berr.Is(InterruptedRead()) && stopSignal()) return interrupted();
    if (berr) return told({Outcome::Kind::Stop, "error reading bloc ", berr}, job.spec.Path);
    return told(FinishFile(job.file, job.spec.Path), job.spec.Path);
  }
  if (berr) return failedAhead(c, held, std::move(berr));
  if (!job.written) job.content = held.Take();
  later_->Post(std::move(job));
  return std::nullopt;
}

Writer* Run::overflow(Current& c) {
  Job& job = c.job;
  AheadFacts grown;
  grown.rootThere = true;
  grown.size = INT64_MAX;
  grown.held = kHeldAtMost;
  grown.replayable = replayable(job.spec);
  if (ahead_ && !job.toMake && MayGoAhead(grown) == Order::Ahead) {
    // Written straight, ahead still: made again, it is decoded again.
    job.written = true;
    job.content = {};
    job.content.source = again_;
    job.content.blocksAt = job.spec.DataAt;
    return &job.file.file;
  }
  // What it writes from here is no longer held: the files before it end
  // first, and it goes on in order.
  if (Ended e = catchUp(&c)) {
    ended_ = std::move(e);
    return nullptr;
  }
  c.inOrder = true;
  if (c.undone) {
    Placement p = disk_.Place(job.spec);
    Undo undo;
    NewFile f;
    Outcome o = disk_.Make(job.spec, p, true, undo, f);
    if (o.kind != Outcome::Kind::Fill) {
      if ((ended_ = told(o, job.spec.Path))) return nullptr;
      c.nowhere = true;
      return &nowhere_;
    }
    job.file = std::move(f);
    job.undo = std::move(undo);
    job.toMake = false;
  }
  return &job.file.file;
}

Ended Run::failedAhead(Current& c, Held& held, Error berr) {
  Job& job = c.job;
  bool stopped = berr.Is(InterruptedRead()) && stopSignal();
  // The files before it end first; should one of them fail, it wins, and
  // this one is taken back with everything after it.
  if (Ended e = catchUp(&c)) return e;
  if (!c.undone) {
    // Everything before it is done: held, it stands as the in-order run
    // leaves it once what is held is in it.
    if (!job.written) {
      if (Error werr = held.Release(job.file.file)) {
        berr = werr;
      } else if (stopped) {
        return interrupted();
      }
      return told({Outcome::Kind::Stop, "error reading bloc ", berr}, job.spec.Path);
    }
    if (stopped) return interrupted();
    // Written straight: what failed may not fail in order.
    takeBack(job.file, job.undo);
  }
  if (job.written) return inOrder(job.spec, &job.content, {});
  Content record = held.Take();
  return inOrder(job.spec, &record, berr, job.toMake);
}

Extraction Run::Go() {
  reader_->DecodeAheadByDefault(DecodePool::Workers() > 0);
  ahead_ = opts_.finishAhead.value_or(DecodePool::Workers() > 0 && disk::FinishesByHandle());
  Source& source = reader_->source();
  if (ahead_) {
    later_ = std::make_unique<Finisher>(std::min(kFinishFiles, disk::HandleBudget()), kFinishBytes, opts_.hooks);
    // Nothing waits for input that has all come.
    source.OnWait([this] { later_->Flush(); });
    // Stored payloads can be left in the archive, and files written straight
    // decoded again, when the archive can be read anywhere (a regular file).
    if (source.Offset() && source.At(0)) again_ = &source;
  }
  // The workers and the second thread end before the caller goes on.
  struct Stop {
    Run& run;
    Source& source;
    ~Stop() {
      source.OnWait(nullptr);
      run.reader_->StopDecodeAhead();
      if (run.later_) run.later_->Stop();
    }
  } stop{*this, source};

  for (;;) {
    if (stopSignal() || (later_ && later_->Failed())) {
      if (Ended e = catchUp()) return *e;
      if (stopSignal()) return interrupted();
    }
    auto [spec, err] = reader_->Next();
    if (err) {
      // The entries before end first: a failure among them wins.
      if (Ended e = catchUp()) return *e;
      if (err.Is(EndOfStream())) break;
      if (err.Is(InterruptedRead()) && stopSignal()) return interrupted();
      return failed(err);
    }
    spec.Path.insert(0, dest_);
    if (opts_.progress) opts_.progress(spec.Path);
    if (ahead_) {
      Placement p = disk_.Place(spec);
      if (MayGoAhead(factsOf(spec, p)) == Order::Ahead) {
        bool made = false;
        if (Ended e = goAhead(spec, p, made)) return *e;
        if (made) continue;
      }
    }
    if (Ended e = catchUp()) return *e;
    if (Ended e = inOrder(spec, nullptr, {})) return *e;
  }
  for (const Outcome& o : disk_.Settle()) report(o, {});
  return {};
}

}  // namespace

Extraction Extract(VArchiveReader& reader, const std::string& destPath, const ExtractOptions& options) {
  return Run(reader, destPath, options).Go();
}

}  // namespace vx::varchive
