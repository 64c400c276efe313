// Writes go to the Windows handle itself, never through the C library's text
// mode, so that "\n" stays one byte. On a console the UTF-8 text is written
// as UTF-16, which shows right whatever the console's code page.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "base/io.h"
#include "base/win32.h"

namespace vx {

namespace {

// Binary from the start, for anything that writes through the C library.
[[maybe_unused]] const bool binaryStd = [] {
  _setmode(kStdoutFd, _O_BINARY);
  _setmode(kStderrFd, _O_BINARY);
  return true;
}();

// The length of `s` without a UTF-8 sequence cut short at its end.
size_t wholeSequences(std::string_view s) {
  size_t i = s.size();
  size_t cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xc0) == 0x80) {
    --i;
    ++cont;
  }
  if (i == 0) return s.size();
  auto lead = static_cast<unsigned char>(s[i - 1]);
  size_t len = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  return len > cont + 1 ? i - 1 : s.size();
}

// A buffered write may end inside a character: the console gets the rest
// with the next write.
std::mutex consoleMu;
std::string consoleCarry[3];

Error writeConsole(int fd, HANDLE h, std::string_view bytes, const std::string& name) {
  std::lock_guard lk(consoleMu);
  std::string text;
  std::string* carry = fd >= 0 && fd < 3 ? &consoleCarry[fd] : nullptr;
  if (carry != nullptr) {
    text = std::move(*carry) + std::string(bytes);
    size_t whole = wholeSequences(text);
    *carry = text.substr(whole);
    text.resize(whole);
  } else {
    text = bytes;
  }
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD done = 0;
    auto chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
    if (!WriteConsoleW(h, rest.data(), chunk, &done, nullptr)) {
      return SysError("write", name, win32::ErrnoOf(GetLastError()));
    }
    rest.remove_prefix(done);
  }
  return {};
}

}  // namespace

Error FdWriter::Write(std::string_view bytes) {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE) return SysError("write", name_, EBADF);
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) return writeConsole(fd_, h, bytes, name_);
  while (!bytes.empty()) {
    DWORD done = 0;
    auto chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr)) {
      return SysError("write", name_, win32::ErrnoOf(GetLastError()));
    }
    bytes.remove_prefix(done);
  }
  return {};
}

// Sharing as POSIX has it: others may write, rename or remove the file
// meanwhile. A directory opens too (backup semantics), as it does on POSIX:
// its first read then fails, and says it is no archive.
int OpenForReading(const std::string& path) {
  std::wstring wide;
  if (!win32::Wide(path, wide)) {
    errno = EINVAL;
    return -1;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = win32::ErrnoOf(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

// A console, not any character device: NUL is one too.
bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

// Only a file: on a pipe the call would wait until the reader has read all.
void SyncStderr() {
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(kStderrFd));
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK) (void)FlushFileBuffers(h);
}

}  // namespace vx
