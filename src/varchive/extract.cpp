// Extraction: the loop over the archive's entries. The disk writer makes
// each entry; this loop reports what became of it and feeds a file its
// data blocks.
#include <memory>

#include "base/log.h"
#include "varchive/disk_writer.h"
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
}  // namespace

Error VArchiveReader::Extract(const std::string& destPath, const std::function<void(const std::string&)>& cbProgress,
                              const FatalLine& fatal) {
  DiskWriter disk(destPath);
  if (!aheadWanted) aheadWanted = DecodePool::Workers() > 0;
  // The workers stop before the caller goes on, and before a fatal line
  // ends the process.
  struct StopAhead {
    VArchiveReader& r;
    ~StopAhead() { r.stopAhead(); }
  } stopper{*this};

  for (;;) {
    auto [spec, err] = Next();
    if (err.Is(EndOfStream())) break;
    if (err) return err;
    spec.Path = destPath + spec.Path;
    if (cbProgress) cbProgress(spec.Path);

    Outcome o = disk.Begin(spec);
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
        stopAhead();
        fatal(o.lead, o.err);
        return o.err;
    }
  }
  for (const Outcome& o : disk.Settle()) report(o);
  return {};
}

}  // namespace vx::varchive
