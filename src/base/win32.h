// Helpers for the Windows versions of the platform files: names go to the
// wide-character API as UTF-16 converted from UTF-8, and Windows error codes
// become the C library's numbers, so that reasons read as on other systems.
#pragma once

#include <string>
#include <string_view>

namespace vx::win32 {

// UTF-8 to UTF-16. False for bytes that are not UTF-8, and for a NUL, which
// the system would take as the end of the name.
bool Wide(std::string_view utf8, std::wstring& out);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view wide);

// The errno value nearest to a Windows error code (GetLastError).
int ErrnoOf(unsigned long winError);

// Numbers past the C library's for names that Windows cannot hold, so that
// an error says which rule refused the name (SysText has their texts).
enum NameError : int {
  kNameCharacter = 0x10000,  // a character refused in names, or a colon
  kNameDevice,               // CON, NUL, COM1 and the other device names
  kNameTrailing,             // ends in a dot or a space
  kNameNotUtf8,
};

}  // namespace vx::win32
