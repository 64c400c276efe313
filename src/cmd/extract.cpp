#include "cmd/extract.h"

#include <memory>

#include "base/interrupt.h"
#include "base/log.h"
#include "cmd/archive_file.h"
#include "extract/extract.h"
#include "progress/display.h"
#include "disk/disk.h"

namespace vx::cmd {

cli::Command extractCmd{
    .Use = "extract",
    .Short = "Extract a VArchive",
    .Run =
        [](cli::Command& c, const std::vector<std::string>& args) {
          Result<std::string> path = c.Flags().GetString("path");
          extract(args[0], path.err ? std::string(".") : path.value);
        },
    .Complete = CompleteArchive,
};

std::string DestPrefix(const std::string& path) { return varchive::disk::JoinPrefix(path); }

void LogOutcome(const varchive::Outcome& o, std::string_view path) {
  if (o.kind == varchive::Outcome::Kind::Skipped) {
    log::Plain({"skipping entry outside the destination:", path});
  } else if (o.lead.empty()) {
    log::Plain({o.err});
  } else {
    log::Plain({o.lead, o.err});
  }
}

void extract(const std::string& archive, const std::string& path) {
  // Held until the action ends; a fatal line ends the process with it open.
  std::unique_ptr<varchive::Source> src = OpenArchive(archive);
  // From here a stop signal ends the run at a safe point, not at once.
  CatchInterrupts();
  auto display = progress::ProgressDisplay::New();
  // Every fatal line below stops the timer first: nothing may be drawn
  // behind it.
  auto reader = varchive::NewVArchiveReader(*src);
  if (!reader) {
    display->abandon();
    log::Fatalf("%s is not a VArchive", archive.c_str());
  }
  varchive::ExtractOptions opts;
  opts.progress = [&display](const std::string& currentFilePath) {
    display->setDescription(currentFilePath);
    (void)display->advance(1);
  };
  opts.report = LogOutcome;
  opts.interrupted = Interrupted;
  varchive::Extraction done = varchive::Extract(*reader, DestPrefix(path), opts);
  switch (done.end) {
    case varchive::Extraction::End::Done:
      break;
    case varchive::Extraction::End::Interrupted:
      display->abandon();
      Reraise(done.signal);
    case varchive::Extraction::End::Fatal:
      display->abandon();
      log::Fatal({done.lead, done.err});
    case varchive::Extraction::End::Failed:
      display->abandon();
      LogBadHeader(*reader, done.err);
      log::Fatal({"Error : Extract() ", done.err});
  }
  (void)display->complete();
}

}  // namespace vx::cmd
