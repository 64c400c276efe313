// Extraction: the loop over the archive's entries. The disk writer makes
// each entry; this loop reports what became of it and feeds a file its
// data blocks.
#include <algorithm>
#include <functional>
#include <memory>

#include "base/log.h"
#include "varchive/disk.h"
#include "varchive/disk_writer.h"
#include "varchive/finisher.h"
#include "varchive/pipeline.h"
#include "varchive/reader.h"

namespace vx::varchive {

void WriteFatalLine(std::string_view lead, const Error& err) { log::Fatal({lead, err}); }

namespace {
// A plain line: the lead text, when there is one, and the error.
void report(const Outcome& o) {
  if (o.lead.empty()) {
    log::Plain({o.err});
  } else {
    log::Plain({o.lead, o.err});
  }
}

// A file's content held for the finisher, up to `cap`. Past that, or when
// the content is needed on disk now, Release catches up with the files
// queued before it and writes what is held into the file, which from then
// on is written straight.
class Held : public Writer {
 public:
  Held(Writer& file, size_t reserve, size_t cap, std::function<Error()> catchUp)
      : file_(file), cap_(cap), catchUp_(std::move(catchUp)) {
    held_.reserve(reserve);
  }

  Error Write(std::string_view bytes) override {
    if (!direct_ && held_.size() + bytes.size() <= cap_) {
      held_.append(bytes);
      return {};
    }
    if (Error err = Release()) return err;
    return file_.Write(bytes);
  }
  intptr_t Handle() const override { return direct_ ? file_.Handle() : -1; }

  Error Release() {
    if (direct_) return {};
    if (Error err = catchUp_()) return err;
    direct_ = true;
    std::string held = std::move(held_);
    return file_.Write(held);
  }
  bool Direct() const { return direct_; }
  std::string Take() { return std::move(held_); }

 private:
  Writer& file_;
  size_t cap_;
  std::function<Error()> catchUp_;
  std::string held_;
  bool direct_ = false;
};
}  // namespace

Error VArchiveReader::Extract(const std::string& destPath, const std::function<void(const std::string&)>& cbProgress,
                              const FatalLine& fatal) {
  DiskWriter disk(destPath);
  if (!aheadWanted) aheadWanted = DecodePool::Workers() > 0;
  bool finishAhead = finishWanted.value_or(DecodePool::Workers() > 0 && disk::FinishesByHandle());
  Finisher later(std::min(kFinishFiles, disk::HandleBudget()), kFinishBytes, finishHooks);
  // The workers stop before the caller goes on, and before a fatal line
  // ends the process.
  struct StopAhead {
    VArchiveReader& r;
    ~StopAhead() { r.stopAhead(); }
  } stopper{*this};

  for (;;) {
    auto [spec, err] = Next();
    Outcome o;
    bool begun = false;
    if (!err) {
      spec.Path = destPath + spec.Path;
      if (cbProgress) cbProgress(spec.Path);
    }
    if (!err && finishAhead && spec.Kind == EntryKind::File && spec.Meta.StSize >= 0 &&
        static_cast<uint64_t>(spec.Meta.StSize) <= kHeldAtMost && !later.Failed()) {
      Outcome earlier;
      o = disk.Begin(spec, [&] {
        earlier = later.Drain();
        return earlier.kind == Outcome::Kind::Created;
      });
      begun = true;
      if (earlier.kind != Outcome::Kind::Created) {
        report(earlier);
        return earlier.err;
      }
    }
    if (o.kind == Outcome::Kind::Fill && o.ahead) {
      // Made ahead of the files still queued; it joins them unless its
      // content outgrows what is held or a block fails.
      Outcome earlier;
      Held held(disk.Output(), static_cast<size_t>(spec.Meta.StSize), kHeldAtMost, [&]() -> Error {
        earlier = later.Drain();
        return earlier.err;
      });
      Error berr;
      while (nextBlocType == DataBloc && !berr) berr = ReadBloc(&held).err;
      if (!berr && !held.Direct()) {
        later.Post(disk.TakeFile(), held.Take());
        continue;
      }
      if (berr) {
        // What was held reaches the file first, as it would have.
        Error werr = held.Release();
        if (earlier.kind != Outcome::Kind::Created) {
          NewFile f = disk.TakeFile();
          TakeBack(f);
          report(earlier);
          return earlier.err;
        }
        if (werr) berr = werr;
        log::Plain({"error reading bloc ", berr});
        return berr;
      }
      o = disk.Finish();
      if (o.kind == Outcome::Kind::Created) continue;
      report(o);
      return o.err;
    }

    // In archive order from here: every file queued is finished first. An
    // entry begun above made nothing unless it caught up first.
    if (Outcome e = later.Drain(); e.kind != Outcome::Kind::Created) {
      report(e);
      return e.err;
    }
    if (err.Is(EndOfStream())) break;
    if (err) return err;

    if (!begun) o = disk.Begin(spec);
    if (o.kind == Outcome::Kind::Fill) {
      while (nextBlocType == DataBloc) {
        if (Error berr = ReadBloc(&disk.Output()).err) {
          log::Plain({"error reading bloc ", berr});
          return berr;
        }
      }
      o = disk.Finish();
    }
    switch (o.kind) {
      case Outcome::Kind::Created:
      case Outcome::Kind::Fill:
      case Outcome::Kind::Halted:
        break;
      case Outcome::Kind::Skipped:
        log::Plain({"skipping entry outside the destination:", spec.Path});
        break;
      case Outcome::Kind::Failed:
        report(o);
        break;
      case Outcome::Kind::Stop:
        report(o);
        return o.err;
      case Outcome::Kind::Fatal:
        later.Stop();
        stopAhead();
        fatal(o.lead, o.err);
        return o.err;
    }
  }
  for (const Outcome& o : disk.Settle()) report(o);
  return {};
}

}  // namespace vx::varchive
