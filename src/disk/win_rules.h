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

// Why Windows cannot hold a name as one plain entry:
//   - Character: one the system refuses in names, or a colon, which names a
//     data stream of another file there;
//   - Device: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (the digits ¹²³ too),
//     CONIN$ or CONOUT$, in any case and with any extension: programs
//     opening it by its path would reach the device (COM1 is a serial port);
//   - Trailing: it ends in a dot or a space, which paths lose there, so the
//     entry could not be reached by its name again;
//   - NotUtf8: names go to the system as UTF-16.
enum class NameProblem { None, Character, Device, Trailing, NotUtf8 };
NameProblem ProblemOf(std::string_view name);

// A name Windows takes as one plain entry: no problem above, not empty.
bool NameAllowed(std::string_view name);

// How much of `path` is its root, which names a drive, a share or a device
// and is no directory to create: "C:" (that drive's current folder),
// "C:\", "\" (the current drive's), "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\", "\\.\X\". Its separator is included when there
// is one; 0 for a relative path. After "\\?\" only a backslash separates,
// as the system reads it.
size_t RootEnd(std::string_view path);

// The prefix that entry paths are joined to below the destination `dest`
// as the user named it: "./" when empty, `dest` itself when it ends in a
// separator or names a drive's current folder ("C:" + "a/b" is "C:a/b"),
// else `dest` and a separator, a backslash after "\\?\".
std::string JoinPrefix(std::string_view dest);

// How much of a joined prefix names the destination to open: up to its
// last separator, and never less than its root.
size_t DestLength(std::string_view prefix);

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
