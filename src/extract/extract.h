// Extraction: the archive's entries recreated below a destination, in
// archive order as far as anyone can tell. Where a second processor is
// there, files are finished on a second thread while the reader reads on
// (finisher.h), and entries are made ahead of them where the ordering
// function allows (ahead.h); whatever the run meets, it ends with the tree,
// the log lines, the error and the end of the in-order run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/writer.h"
#include "extract/finisher.h"
#include "format/reader.h"

namespace vx::varchive {

// How an extraction ended.
struct Extraction {
  enum class End {
    Done,
    Failed,       // `err` ends it: the caller's fatal line
    Fatal,        // the fatal line `lead` directly followed by `err`
    Interrupted,  // `signal` stopped it
  };
  End end = End::Done;
  std::string_view lead;
  Error err;
  int signal = 0;
};

struct ExtractOptions {
  // Each entry's joined path, in archive order, before anything is made
  // for it.
  std::function<void(const std::string& path)> progress;
  // Each line for the log, in archive order: an entry that failed or was
  // skipped without ending the run (`path` its joined path), and the
  // failure of a file that ends it, just before Extract returns.
  std::function<void(const Outcome& o, std::string_view path)> report;
  // Files finished on a second thread. By default where a second processor
  // is there and the platform finishes a file through its handle.
  std::optional<bool> finishAhead;
  Finisher::Hooks hooks;
  // Asked between steps: a signal number stops the run there, as it would
  // stop in order: the files before the one being written end as they
  // would, and that one stays as far as it got. Null: never.
  int (*interrupted)() = nullptr;
};

// Recreates the archive that `reader` stands at below destPath (a prefix,
// normally ending with "/").
//
// Reported, and the extraction goes on: an entry outside the destination
// or through a symbolic link, and a directory, link or regular file that
// cannot be created (its data blocks are passed over). Reported, and then
// Failed: a data block that fails, and a file that cannot be closed or
// given its mode or times. Failed without a line: any other error of the
// reader. Fatal: the parents of a regular file that cannot be created.
// Reading ahead (the reader's) is on by default where a second processor is
// there; its workers and the second thread end before Extract returns.
Extraction Extract(VArchiveReader& reader, const std::string& destPath, const ExtractOptions& options);

// Bounds of the files waiting for the second thread: how many (each holds
// its file open; enough that small files do not fill the queue while that
// thread copies a large one), and the memory held. A file whose content is
// larger than kHeldAtMost is written on the extraction's thread. Stored
// payloads are left to the second thread to copy while it has less than
// kCopyBacklog to.
inline constexpr size_t kFinishFiles = 256;
inline constexpr size_t kFinishBytes = size_t{2} << 20;
inline constexpr size_t kHeldAtMost = 32 << 10;
inline constexpr uint64_t kCopyBacklog = uint64_t{8} << 20;
// Small files whose way is there are made by the second thread too while it
// has fewer than this many jobs.
inline constexpr size_t kMakeLaterBelow = 32;

}  // namespace vx::varchive
