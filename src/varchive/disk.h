// The file-system calls of the extraction, behind one small interface so
// that a platform is one file (disk_posix.cpp here).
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

// What a failed call ran into, for the extraction to decide on.
enum class Why { None, Missing, Exists, NotDir, Link, Other };

struct Fault {
  Why why = Why::None;
  int code = 0;  // the platform's own number, for the reason text

  explicit operator bool() const { return why != Why::None; }
  // "op path: reason", with the platform's reason.
  Error As(std::string_view op, std::string_view path) const;
};

// True for every character the platform takes as a path separator.
bool IsSeparator(char c);

// How many directory handles the extraction may keep open at once.
size_t HandleBudget();

// An open directory, closed when dropped.
class Dir {
 public:
  using Native = intptr_t;

  Dir() = default;
  explicit Dir(Native h) : h_(h) {}
  Dir(Dir&& o) noexcept : h_(o.h_) { o.h_ = -1; }
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  Native Get() const { return h_; }

 private:
  Native h_ = -1;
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

// Creates `name` inside `parent` (0666 less the creation mask), or truncates
// it when it exists, and opens it for reading and writing. A link there is
// not followed: Why::Link. `path` names the file in the errors of `out`.
// `fresh` tells whether the file was created, and so has its new mode.
Fault CreateFile(const Dir& parent, std::string_view name, std::string path, File& out, bool& fresh);

// The permission bits a file gets from CreateFile: 0666 less the creation
// mask as it is now.
uint32_t CreatedPerm();

// Sets the permission bits of `name` exactly (not reduced by the creation
// mask), without following a link.
Fault SetMode(const Dir& parent, std::string_view name, uint32_t perm);

// Sets access and modification time of `name` to `seconds` after the epoch,
// without following a link. A time beyond what the platform holds becomes
// the nearest one it does hold.
Fault SetTimes(const Dir& parent, std::string_view name, int64_t seconds);

// Creates the symbolic link `name` inside `parent`, pointing at `target` as
// given. Nothing existing is replaced: Why::Exists.
Fault MakeLink(std::string_view target, const Dir& parent, std::string_view name);

}  // namespace vx::varchive::disk
