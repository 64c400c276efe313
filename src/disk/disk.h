// The file-system calls of the extraction, behind one small interface so
// that a platform is one file (disk_posix.cpp here); what they all share is
// in disk.cpp.
//
// Below the destination nothing is reached by path: directories are held as
// open handles and every call names one component relative to such a handle,
// without following a symbolic link there. A path that was checked can be
// swapped for a link by someone else; a handle cannot.
//
// Names and paths may hold any byte. One the platform cannot take (a NUL)
// fails the call as an invalid name would, never cutting the name short.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vx::varchive::disk {

// What a failed call ran into, for the extraction to decide on. Name: the
// platform cannot hold the name at all.
enum class Why { None, Missing, Exists, NotDir, IsDir, Link, Name, Other };

struct Fault {
  Why why = Why::None;
  int code = 0;  // the platform's own number, for the reason text

  explicit operator bool() const { return why != Why::None; }
  // "op path: reason", with the platform's reason.
  Error As(std::string_view op, std::string_view path) const;
};

// True for every character the platform takes as a path separator.
bool IsSeparator(char c);

// Why::Name, with a reason, when the platform cannot hold `name` as one
// entry of a directory, or would take it for something else (a device).
// Asked of every part of an entry's path before anything is made for it.
Fault NameFault(std::string_view name);

// The prefix that entry paths are joined to below the destination `dest`
// as the user named it (the current directory when empty), by the
// platform's rules for where a separator goes.
std::string JoinPrefix(const std::string& dest);

// How much of such a joined prefix names the destination directory to
// open; the rest starts an entry's first part.
size_t DestLength(std::string_view prefix);

// How many directory handles the extraction may keep open at once.
size_t HandleBudget();

// How many directory handles this process has opened so far: a measure of
// the work of a walk, for tests, that does not depend on the machine's load.
uint64_t DirsOpened();

// An open directory, closed when dropped.
class Dir {
 public:
  using Native = intptr_t;

  Dir() = default;
  explicit Dir(Native h);  // counted by DirsOpened
  Dir(Dir&& o) noexcept : h_(o.h_), plain_(o.plain_) { o.h_ = -1; }
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  Native Get() const { return h_; }

 private:
  friend bool PlainCreation(const Dir& d);
  friend void CreatedIn(const Dir& parent, const Dir& made);
  Native h_ = -1;
  mutable int8_t plain_ = -1;  // PlainCreation, once asked
};

// A regular file open for writing. Write errors read "write PATH: reason".
class File : public Writer {
 public:
  using Native = intptr_t;

  File() = default;
  File(Native h, std::string path) : h_(h), path_(std::move(path)) {}
  File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes a file that Close was not called on, ignoring any failure.
  ~File() override;

  Error Write(std::string_view bytes) override;
  intptr_t Handle() const override { return h_; }
  Native Get() const { return h_; }
  const std::string& Path() const { return path_; }
  // Releases the handle whatever the outcome.
  Fault Close();

 private:
  Native h_ = -1;
  std::string path_;
};

// Opens the destination directory by its path. A link there is followed:
// the destination is the user's choice.
Fault OpenRoot(const std::string& path, Dir& out);

// Creates the directory `path` and its missing parents, each with `perm`
// (less the creation mask), following links as the path does. An existing
// directory is fine. On failure `failed` names the directory that could not
// be created.
Fault MakeDirs(const std::string& path, uint32_t perm, std::string& failed);

// Opens the directory `name` inside `parent`. A link there is not followed:
// the result is Why::Link. Anything else that is no directory: Why::NotDir.
Fault OpenDir(const Dir& parent, std::string_view name, Dir& out);

// Creates the directory `name` inside `parent` with `perm` (less the
// creation mask). Anything already there: Why::Exists.
Fault MakeDir(const Dir& parent, std::string_view name, uint32_t perm);

// Creates a new file `name` inside `parent` with `perm` & 0666 (less the
// creation mask), so that it is never more open than its entry while it is
// written, and opens it for reading and writing. Whatever other than a
// directory is already there (a file, a hard link to one outside, a device,
// a FIFO, the archive itself) is removed first and never opened: a new
// inode takes its place. A directory there: Why::IsDir. A link there is not
// followed: Why::Link. `path` names the file in the errors of `out`.
// Without `replace`, anything at the name fails the call as Why::Exists
// and is left as it is.
Fault CreateFile(const Dir& parent, std::string_view name, std::string path, uint32_t perm, File& out,
                 bool replace = true);

// Removes the file `name` inside `parent`, without following a link.
Fault RemoveFile(const Dir& parent, std::string_view name);

// Removes the empty directory `name` inside `parent`, without following a
// link.
Fault RemoveDir(const Dir& parent, std::string_view name);

// The creation mask of the process, as it is now.
uint32_t CreationMask();

// Whether files created in `d` get their mode less the creation mask and
// nothing else decides: false where a default ACL does, or where that
// cannot be told. The answer is kept with the handle.
bool PlainCreation(const Dir& d);
// `made`, a directory just created inside `parent`, answers as its parent
// does: a directory takes its default ACL from its parent when it is made.
void CreatedIn(const Dir& parent, const Dir& made);

// Whether permission bits bind this process: false for a superuser, who
// reads, writes and searches whatever the bits say.
bool PermissionsBind();

// Drops set-user-id from `perm` unless the open file's owner is `uid`, and
// set-group-id unless its group is `gid`: extracting someone else's set-id
// program must not give it our identity.
void KeepSetIdOfOwner(const File& f, int64_t uid, int64_t gid, uint32_t& perm);
// The same for a directory this run made, held by `d`.
void KeepSetIdOfDir(const Dir& d, int64_t uid, int64_t gid, uint32_t& perm);

// Identifies a directory, to tell later that a handle still reaches the one
// that was created.
struct DirId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const DirId&) const = default;
};
Fault IdOf(const Dir& d, DirId& out);

// Sets the permission bits of the directory held by `d` exactly, through
// the handle and never by a name.
Fault SetDirMode(const Dir& d, uint32_t perm);

// The last steps of a file just written, `f` being its open file and `name`
// inside `parent` its name: its permission bits when `perm` is set, then
// its times, and it is closed. `failed` says which step failed. Where
// FinishesByHandle, every step goes through the open file and none by the
// name, so whatever has meanwhile taken the name is left alone.
enum class FinishStep { Close, Mode, Times };
Fault FinishFile(File& f, const Dir& parent, std::string_view name, const uint32_t* perm, int64_t seconds,
                 FinishStep& failed);
bool FinishesByHandle();

// Creates the symbolic link `name` inside `parent`, pointing at `target` as
// given. Nothing existing is replaced: Why::Exists.
Fault MakeLink(std::string_view target, const Dir& parent, std::string_view name);

}  // namespace vx::varchive::disk
