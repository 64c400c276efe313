/*
 * Rebuilds the arguments from the process's UTF-16 command line, and falls back to argv when that
 * cannot be split.
 */
#include <windows.h>
#include <shellapi.h>

#include "base/args.h"
#include "base/win32.h"

namespace vx {

std::vector<std::string> Args(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv + 1, argv + argc};
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(win32::Utf8(wide[i]));
  LocalFree(wide);
  return out;
}

}  // namespace vx
