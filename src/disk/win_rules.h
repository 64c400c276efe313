// How extraction maps POSIX metadata onto Windows: pure decisions, kept
// apart from the system calls of disk_win32.cpp so that they are tested on
// every platform, symbolic links and read-only files included, which wine
// cannot show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx::varchive::winrules {

// Both the slash and the backslash separate path parts.
bool IsSeparator(char c);

// A name Windows would not take as one plain entry: a colon names a data
// stream of another file there, and the characters that the system refuses
// in names are refused here already.
bool NameAllowed(std::string_view name);

// A link's target as stored, with the platform's separator.
std::string LinkTarget(std::string_view stored);

// Where a link's target lies, for telling whether it is a directory: a
// relative target counts from the link's own directory `linkDir`; a target
// that starts at a root (a separator, or a drive letter and a colon) stands
// for itself. `target` already has backslashes.
std::string TargetLocation(std::string_view linkDir, std::string_view target);

// The flags of CreateSymbolicLinkW: a directory link when the target is an
// existing directory, and always creation without the privilege where the
// system allows it (developer mode).
constexpr uint32_t kLinkDirectory = 0x1;
constexpr uint32_t kLinkUnprivileged = 0x2;
uint32_t LinkFlags(bool targetIsDir);

// The file attributes after applying permission bits `perm`: read-only
// exactly when the owner-write bit (0200) is clear; nothing else changes.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrNormal = 0x80;
uint32_t AttributesFor(uint32_t attrs, uint32_t perm);

// Seconds after 1970 as a FILETIME (100 ns units after 1601), clamped to
// what one holds. Zero would mean "leave unchanged" to the system, so the
// earliest time is one unit after 1601.
int64_t FileTimeOf(int64_t seconds);

}  // namespace vx::varchive::winrules
