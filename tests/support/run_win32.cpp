// Windows: CreateProcessW with pipes for the three standard handles; the two
// output pipes are drained on threads of their own so that neither fills up
// while the other is waited for.
#include <windows.h>
#include <psapi.h>

#include <stdexcept>
#include <thread>

#include "base/win32.h"
#include "support/run.h"

namespace vx::testing {

namespace {

std::wstring wide(const std::string& s) {
  std::wstring w;
  if (!win32::Wide(s, w)) throw std::runtime_error("not UTF-8: " + s);
  return w;
}

// One word of a command line as the C runtime splits it again: quoted when
// it holds a space, a tab or a quote, backslashes doubled before a quote.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(2 * slashes, L'\\');
  out += L'"';
  return out;
}

void pipeOrThrow(HANDLE& read, HANDLE& write, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &sa, 0)) throw std::runtime_error("pipe");
  // Only the child's end is inherited.
  SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
}

void drain(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
  CloseHandle(h);
}

}  // namespace

RunResult RunExecutable(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts) {
  if (opts.stdoutTerminal) throw std::runtime_error("no pseudo-terminal on Windows");
  if (opts.stdinFd >= 0 || !opts.cpus.empty() || !opts.limits.empty() || !opts.env.empty() || opts.during) {
    throw std::runtime_error("POSIX-only run options on Windows");
  }
  HANDLE inR, inW, outR, outW, errR, errW;
  pipeOrThrow(inR, inW, true);
  pipeOrThrow(outR, outW, false);
  pipeOrThrow(errR, errW, false);
  HANDLE childOut = outW;
  if (!opts.stdoutPath.empty()) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    childOut = CreateFileW(wide(opts.stdoutPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (childOut == INVALID_HANDLE_VALUE) throw std::runtime_error("open " + opts.stdoutPath);
  }

  std::wstring cmd = quoted(wide(exe));
  for (const auto& a : args) cmd += L" " + quoted(wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = childOut;
  si.hStdError = opts.mergeStderr ? childOut : errW;
  PROCESS_INFORMATION pi{};
  std::wstring cwd = opts.cwd.empty() ? L"" : wide(opts.cwd);
  // Wine on a loaded machine now and then fails a start with an internal
  // error before the program runs; that start alone is tried again.
  BOOL started = FALSE;
  DWORD startError = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(100);
    // The command line is the callee's to change: each start gets a copy.
    std::wstring line = cmd;
    started = CreateProcessW(wide(exe).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    startError = GetLastError();
    if (started || startError != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(inR);
  CloseHandle(outW);
  CloseHandle(errW);
  if (childOut != outW) CloseHandle(childOut);
  if (!started) {
    CloseHandle(inW);
    CloseHandle(outR);
    CloseHandle(errR);
    throw std::runtime_error("spawn " + exe + ": error " + std::to_string(startError));
  }

  RunResult res;
  std::thread outThread(drain, outR, &res.out);
  std::thread errThread(drain, errR, &res.err);
  DWORD n = 0;
  if (!opts.input.empty()) WriteFile(inW, opts.input.data(), static_cast<DWORD>(opts.input.size()), &n, nullptr);
  CloseHandle(inW);
  outThread.join();
  errThread.join();

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  res.status = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS mem{};
  if (GetProcessMemoryInfo(pi.hProcess, &mem, sizeof mem)) res.maxRssKiB = static_cast<long>(mem.PeakWorkingSetSize / 1024);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return res;
}

}  // namespace vx::testing
