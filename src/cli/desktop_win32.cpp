/*
 * Takes one snapshot of the running processes and searches it twice, for this process to learn its
 * parent's id and then for the parent's executable name; the program ends only if that name is
 * explorer.exe.
 */
#include "cli/desktop.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <string>

#include "base/io.h"

namespace vx::cli {

namespace {

// The executable name of the parent process, or empty when it cannot be found.
std::wstring parentExeName() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return {};

  auto find = [snap](DWORD pid, PROCESSENTRY32W& entry) {
    entry = PROCESSENTRY32W{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
      if (entry.th32ProcessID == pid) return true;
    }
    return false;
  };

  std::wstring name;
  PROCESSENTRY32W entry;
  // The parent's id is passed by value, so find can clear the entry it came from.
  if (find(GetCurrentProcessId(), entry) && find(entry.th32ParentProcessID, entry)) {
    name = entry.szExeFile;
  }
  CloseHandle(snap);
  return name;
}

}  // namespace

void CheckStartedFromDesktop() {
  if (parentExeName() != L"explorer.exe") return;
  (void)WriteStderr("This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
  Sleep(5000);
  std::exit(1);
}

}  // namespace vx::cli
