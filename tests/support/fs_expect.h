// Assertions about what lies on disk, so that extraction tests read like the
// behaviour they check. A failure is reported at the caller's line.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>

#include "support/tempdir.h"

namespace vx::testing {

inline std::string Octal(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", v);
  return buf;
}

#define VX_FS_FAIL(at) ADD_FAILURE_AT((at).file_name(), static_cast<int>((at).line()))

// A regular file (not a link to one) with exactly this content and these
// permission bits (07777 counts).
inline void ExpectFile(const std::string& path, std::string_view content, unsigned mode,
                       std::source_location at = std::source_location::current()) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    VX_FS_FAIL(at) << path << ": missing";
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    VX_FS_FAIL(at) << path << ": not a regular file (mode " << Octal(st.st_mode) << ")";
    return;
  }
  if ((st.st_mode & 07777) != mode) VX_FS_FAIL(at) << path << ": mode " << Octal(st.st_mode & 07777) << ", want " << Octal(mode);
  std::string got = ReadFile(path);
  if (got != content) VX_FS_FAIL(at) << path << ": content \"" << got << "\", want \"" << content << "\"";
}

// A directory (not a link to one) with these permission bits.
inline void ExpectDir(const std::string& path, unsigned mode, std::source_location at = std::source_location::current()) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    VX_FS_FAIL(at) << path << ": missing";
  } else if (!S_ISDIR(st.st_mode)) {
    VX_FS_FAIL(at) << path << ": not a directory (mode " << Octal(st.st_mode) << ")";
  } else if ((st.st_mode & 07777) != mode) {
    VX_FS_FAIL(at) << path << ": mode " << Octal(st.st_mode & 07777) << ", want " << Octal(mode);
  }
}

// A symbolic link whose target reads exactly `target`.
inline void ExpectSymlink(const std::string& path, std::string_view target,
                          std::source_location at = std::source_location::current()) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) {
    VX_FS_FAIL(at) << path << ": no symbolic link";
  } else if (std::string_view(buf, static_cast<size_t>(n)) != target) {
    VX_FS_FAIL(at) << path << ": points at \"" << std::string_view(buf, static_cast<size_t>(n)) << "\", want \""
                   << target << "\"";
  }
}

// Nothing at all at `path`, not even a dangling link.
inline void ExpectMissing(const std::string& path, std::source_location at = std::source_location::current()) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) VX_FS_FAIL(at) << path << ": exists (mode " << Octal(st.st_mode) << ")";
}

// Access and modification time, in whole seconds, of `path` itself.
struct Times {
  int64_t atime;
  int64_t mtime;
};
inline Times TimesOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_atim.tv_sec, st.st_mtim.tv_sec};
}

#undef VX_FS_FAIL

}  // namespace vx::testing
