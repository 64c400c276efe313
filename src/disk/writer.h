// The disk side of an extraction: where each entry lands below the
// destination, whether it may be made there, and making it. It never logs
// and never ends the process: every step says what happened as an Outcome,
// and the extraction loop decides what to write and whether to go on.
//
// Below the destination nothing is reached by path: directories are held as
// open handles, walked one part at a time without following a link, so a
// path checked once cannot be swapped for a link before it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "disk/disk.h"
#include "format/reader.h"

namespace vx::varchive {

// What became of an entry, or of one step of it.
struct Outcome {
  enum class Kind {
    Created,  // done
    Skipped,  // outside the destination or through a link: nothing made
    Failed,   // not made; log `lead` and `err`, then go on
    Stop,     // log `lead` and `err`, and end the extraction with `err`
    Fatal,    // the fatal line: `lead` directly followed by `err`
    Fill,     // a file is open: decode its data blocks into Output()
    Halted,   // nothing made: catching up found an earlier entry failing
  };
  Kind kind = Kind::Created;
  std::string_view lead;  // the log line's text before the error, if any
  Error err;
  // Fill, or Created for a directory: made ahead of entries not yet
  // finished
  bool ahead = false;
};

// Called before an entry's first change to the disk that another entry's
// fate may hang on; false stops it there.
using CatchUp = std::function<bool()>;

// The nine permission bits as stored; set-user-id, set-group-id and sticky
// come from bits 23, 22 and 20 of the stored mode, not from their POSIX
// places. Every other bit is ignored.
uint32_t PermissionOf(int64_t mode);

// A regular file this run created, open until its last steps; or a
// directory made ahead, which has none and is only ever taken back.
struct NewFile {
  disk::File file;
  std::shared_ptr<disk::Dir> dir;
  std::string path;  // joined, for errors; a directory's is left empty
  std::string name;  // inside dir
  bool isDir = false;
  uint32_t perm = 0;
  bool setMode = false;  // creation did not give it exactly perm
  int64_t mtime = 0;
};

// Its permission bits and times, then closed: Created, or Stop.
Outcome FinishFile(NewFile& f);

// Closes it, if still open, and removes it: an entry that in archive order
// is never reached. Those made after it go first, so that a directory is
// empty by its turn.
void TakeBack(NewFile& f);

class DiskWriter {
 public:
  // `destPath` is the prefix of every joined path, up to and including its
  // last separator; the directory it names is opened, or created when an
  // entry needs it.
  explicit DiskWriter(const std::string& destPath);
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // Makes the entry whose `Path` is already joined to the destination
  // prefix. A directory or a link is made at once; a regular file is
  // created and, on Fill, stays open for its content.
  //
  // With `catchUp`, a regular file or a directory is made ahead of the
  // files before it still being finished elsewhere where that changes
  // nothing on disk but the new entry: it is contained, its parents are all
  // there and nothing is at its name (Fill or Created, ahead). A directory
  // already there is left as it is, which needs no catching up either.
  // Before anything else is made or removed for it, catchUp is called;
  // Halted when it says no.
  Outcome Begin(const FileSpec& spec, const CatchUp& catchUp = nullptr);

  // The file that the last Begin opened.
  Writer& Output();

  // That file's last steps, as FinishFile.
  Outcome Finish();

  // That file, or the directory made ahead, handed over for its last steps
  // to be taken elsewhere.
  NewFile TakeFile();

  // Once the last entry is made: the directories that were created more
  // open than their entries get their own modes. Failures to log.
  std::vector<Outcome> Settle();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Exposed for tests: where an entry lands, resolved lexically. `joined` is
// the destination prefix (its first `rootLen` bytes) and the entry's path.
struct Step {
  std::string_view name;
  size_t end;  // where the part ends in the joined path
};
struct Route {
  bool outside = false;    // a ".." climbs above the destination
  std::vector<Step> dirs;  // the directories to walk, resolved
  std::string_view name;   // a file's or link's own part, as written
  // The parts up to the last "..", as written ("." left out): each
  // directory they name is left again by a "..", so it is checked as
  // written, not only as resolved.
  std::vector<std::string_view> climbed;
};
// A directory entry walks all of its path; a file or link its directory
// part, and is then made under its own name.
Route RouteOf(std::string_view joined, size_t rootLen, bool wholeIsDir);

}  // namespace vx::varchive
