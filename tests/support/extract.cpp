/*
 * Runs varchive::Extract with the command's own logging callback and turns the way it ended into
 * an Error for the test.
 */
#include "support/extract.h"

#include "base/interrupt.h"
#include "base/log.h"
#include "cmd/archive_file.h"
#include "cmd/extract.h"

namespace vx::testing {

Error ExtractLogged(varchive::VArchiveReader& reader, const std::string& dest,
                    const std::function<void(const std::string&)>& progress, varchive::ExtractOptions opts,
                    const FatalHandler& fatal) {
  // An empty callback leaves the one already in opts.
  if (progress) opts.progress = progress;
  opts.report = cmd::LogOutcome;
  varchive::Extraction done = varchive::Extract(reader, dest, opts);
  switch (done.end) {
    case varchive::Extraction::End::Done:
      return {};
    case varchive::Extraction::End::Interrupted:
      return InterruptedRead();
    case varchive::Extraction::End::Fatal:
      // With no handler log::Fatal ends the process, so the call below is reached only when one is
      // set.
      if (!fatal) log::Fatal({done.lead, done.err});
      fatal(done.lead, done.err);
      return done.err;
    case varchive::Extraction::End::Failed:
      break;
  }
  cmd::LogBadHeader(reader, done.err);
  return done.err;
}

}  // namespace vx::testing
