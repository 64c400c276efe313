// Extraction: the loop over the archive's entries. The disk writer makes
// each entry; this loop reports what became of it and feeds a file its
// data blocks.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "base/log.h"
#include "disk/disk.h"
#include "disk/writer.h"
#include "extract/finisher.h"
#include "decode/pool.h"
#include "format/reader.h"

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

// A file's content held for the finisher: bytes up to `cap`, and stretches
// of stored payloads left in the archive when `source` can be read anywhere.
// Past that the file is written straight, ahead of the files queued before
// it: they only ever touch their own files, and should one of them fail,
// this one is taken back all the same. A file declared larger than `cap`
// with nothing to leave in the archive is written straight from the start,
// so that its stored payloads still move inside the kernel.
class Held : public Writer {
 public:
  Held(Writer& file, const Source* source, int64_t declared, size_t cap)
      : file_(file),
        cap_(cap),
        expected_(static_cast<size_t>(std::clamp<int64_t>(declared, 0, static_cast<int64_t>(cap)))),
        direct_(source == nullptr && declared > static_cast<int64_t>(cap)) {
    content_.source = source;
  }

  Error Write(std::string_view bytes) override {
    if (!direct_ && content_.bytes.size() + bytes.size() <= cap_) {
      if (content_.bytes.empty()) content_.bytes.reserve(std::max(expected_, bytes.size()));
      content_.bytes.append(bytes);
      return {};
    }
    if (Error err = Release()) return err;
    return file_.Write(bytes);
  }
  intptr_t Handle() const override { return direct_ ? file_.Handle() : -1; }
  bool Defers() const override { return !direct_ && content_.source != nullptr; }
  bool Defer(uint64_t offset, uint64_t n) override {
    if (!Defers() || content_.stretches.size() >= kMostStretches) return false;
    content_.stretches.push_back({content_.bytes.size(), offset, n});
    return true;
  }

  // Writes what is held into the file, which from then on is written
  // straight.
  Error Release() {
    if (direct_) return {};
    direct_ = true;
    Content held = std::exchange(content_, {});
    return WriteContent(file_, held);
  }
  // What is still held: all of the content, unless it was released.
  Content Take() { return std::exchange(content_, {}); }

 private:
  // A file of many stored blocks is written in order instead.
  static constexpr size_t kMostStretches = 1024;

  Writer& file_;
  size_t cap_;
  size_t expected_;  // the declared size, made room for at the first write
  Content content_;
  bool direct_;
};
}  // namespace

Error VArchiveReader::Extract(const std::string& destPath, const std::function<void(const std::string&)>& cbProgress,
                              const FatalLine& fatal) {
  DiskWriter disk(destPath);
  if (!aheadWanted) aheadWanted = DecodePool::Workers() > 0;
  bool finishAhead = finishWanted.value_or(DecodePool::Workers() > 0 && disk::FinishesByHandle());
  Finisher later(std::min(kFinishFiles, disk::HandleBudget()), kFinishBytes, finishHooks);
  // Stored payloads can be left to the finisher to copy when the archive
  // can be read anywhere (a regular file).
  const Source* deferFrom = nullptr;
  if (finishAhead && reader.source().Offset() && reader.source().At(0)) deferFrom = &reader.source();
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
    bool goesAhead = spec.Kind == EntryKind::Dir || (spec.Kind == EntryKind::File && spec.Meta.StSize >= 0);
    if (!err && finishAhead && goesAhead && !later.Failed()) {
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
    if (begun && spec.Kind == EntryKind::Dir && o.kind == Outcome::Kind::Created) {
      // There already, made after catching up, or made ahead of the files
      // still queued: then it is taken back should one of them fail.
      if (o.ahead) later.Post(disk.TakeFile(), {});
      continue;
    }
    if (o.kind == Outcome::Kind::Fill && o.ahead) {
      // Made ahead of the files still queued, it joins them. Its stored
      // payloads are left to the finisher's thread to copy while that has
      // little else to do, and copied on this one otherwise: both copy.
      const Source* defer = deferFrom && later.Backlog() < kCopyBacklog ? deferFrom : nullptr;
      Held held(disk.Output(), defer, spec.Meta.StSize, kHeldAtMost);
      Error berr;
      while (nextBlocType == DataBloc && !berr) berr = ReadBloc(&held).err;
      if (!berr) {
        later.Post(disk.TakeFile(), held.Take());
        continue;
      }
      // The files before it come first, then what was held reaches the
      // file, as it would have.
      if (Outcome earlier = later.Drain(); earlier.kind != Outcome::Kind::Created) {
        NewFile f = disk.TakeFile();
        TakeBack(f);
        report(earlier);
        return earlier.err;
      }
      if (Error werr = held.Release()) berr = werr;
      log::Plain({"error reading bloc ", berr});
      return berr;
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
