// The disk side of an extraction: where each entry lands below the
// destination, whether it may be made there, and making it. It never logs
// and never ends the process: every step says what happened as an Outcome,
// and the extraction decides what to write and whether to go on.
//
// Two steps per entry. Placing finds where the entry lands and how much of
// its way is already there, and changes nothing. Making creates what is
// missing (parents, the entry itself) and returns an Undo record of what it
// changed, so that whoever made an entry early can take it back.
//
// Below the destination nothing is reached by path: directories are held as
// open handles, walked one part at a time without following a link, so a
// path checked once cannot be swapped for a link before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "disk/disk.h"
#include "format/format.h"

namespace vx::varchive {

// What became of an entry, or of one step of it.
struct Outcome {
  enum class Kind {
    Created,   // done
    Skipped,   // outside the destination or through a link: nothing made
    Failed,    // not made; log `lead` and `err`, then go on
    Stop,      // log `lead` and `err`, and end the extraction with `err`
    Fatal,     // the fatal line: `lead` directly followed by `err`
    Fill,      // a file is open: write its content into it
    Occupied,  // something stands at a file's name and replacing it was not asked for
  };
  Kind kind = Kind::Created;
  std::string_view lead;  // the log line's text before the error, if any
  Error err;
};

// The nine permission bits as stored; set-user-id, set-group-id and sticky
// come from bits 23, 22 and 20 of the stored mode, not from their POSIX
// places. Every other bit is ignored.
uint32_t PermissionOf(int64_t mode);

// Where an entry lands, resolved lexically. `joined` is the destination
// prefix (its first `rootLen` bytes) and the entry's path.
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

// What placing an entry found. Its views point into the entry's path.
struct Placement {
  bool skipped = false;  // outside the destination, or through a link
  // A name on its way that the platform cannot hold: what the entry fails
  // with, nothing made. Created otherwise.
  Outcome refused;
  Route route;
  bool rootThere = false;  // the destination exists
  size_t there = 0;        // directories of route.dirs there, from the first
  std::shared_ptr<disk::Dir> deepest;  // the last of them, or the destination
  // What ended the walk before the last directory, other than a missing
  // one: something that is no directory, a refused open, no descriptor left.
  disk::Fault blocked;
  // A directory entry made with more access than its own mode, which it
  // gets once the last entry is made.
  bool late = false;

  // A directory entry's own directory, the last of route.dirs: not looked
  // for, as making it finds it (there already, it is left as it is).
  bool ownDir = false;

  // The directories placing walks: route.dirs but an entry's own.
  std::span<const Step> Walked() const { return {route.dirs.data(), route.dirs.size() - (ownDir ? 1 : 0)}; }
  // Every directory on the way is there.
  bool WayThere() const { return rootThere && !blocked && there == Walked().size(); }
};

// What making an entry changed: the directories made one below the other,
// the first inside `top` and the deepest held by `deepest`, and the file or
// link made last, `name` inside `at`. Handles of the ends only, however
// many were made: the rest are reached again by their "..".
struct Undo {
  std::shared_ptr<disk::Dir> top;
  std::vector<std::string> dirs;
  std::shared_ptr<disk::Dir> deepest;
  std::shared_ptr<disk::Dir> at;
  std::string name;

  bool Empty() const { return dirs.empty() && !at; }
};

// A regular file this run created, open until its last steps.
struct NewFile {
  disk::File file;
  std::shared_ptr<disk::Dir> dir;
  std::string name;  // inside dir
  uint32_t perm = 0;
  uint32_t given = 0;    // the bits creating it gives it
  bool setMode = false;  // creation did not give it exactly perm
  int64_t mtime = 0;
};

// Creates the regular file that DiskWriter::Prepare readied in `f`, as
// Make does last for a file: on Fill it is open in `f`, and `undo` names it.
// Occupied when something stands at its name and `replace` is false. Walks
// nothing and leaves the writer alone, so it may run while the writer
// places and makes later entries.
Outcome MakePrepared(const FileSpec& spec, bool replace, Undo& undo, NewFile& f);

// Its permission bits and times, then closed: Created, or Stop. `path`
// names it in errors.
Outcome FinishFile(NewFile& f, std::string_view path);

// Closes the file if still open, then removes what `undo` says was made,
// newest first, so that a directory is empty by its turn.
void TakeBack(NewFile& f, Undo& undo);

class DiskWriter {
 public:
  // `destPath` is the prefix of every joined path, up to and including its
  // last separator; the directory it names is opened, or created when an
  // entry needs it.
  explicit DiskWriter(const std::string& destPath);
  ~DiskWriter();
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  // Where the entry whose `Path` is joined to the destination prefix lands.
  // Opens the directories already there; creates nothing.
  Placement Place(const FileSpec& spec);

  // Makes the entry as placed: its missing directories, then the entry. A
  // regular file is created and, on Fill, open in `out`. A file takes the
  // place of whatever other than a directory stands at its name when
  // `replace`; else Occupied, with its parents made. `undo` gets what was
  // made, on failure too.
  Outcome Make(const FileSpec& spec, const Placement& p, bool replace, Undo& undo, NewFile& out);

  // Readies `out` for MakePrepared to make the regular file placed in `p`,
  // whose way is all there (p.WayThere()); nothing is made yet.
  void Prepare(const FileSpec& spec, const Placement& p, NewFile& out) const;

  // After something was taken back: directory handles kept from earlier
  // walks may name directories that are gone.
  void Forget();

  // Once the last entry is made: the directories that were created more
  // open than their entries get their own modes. Failures to log.
  std::vector<Outcome> Settle();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vx::varchive
