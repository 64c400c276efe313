// Runs the real binary and captures what it prints.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vx::testing {

struct RunResult {
  int status = -1;   // exit status, or -1 when killed by a signal
  int signal = 0;    // the signal that ended it, if any
  std::string out;   // standard output
  std::string err;   // standard error
  long maxRssKiB = 0;  // the program's own peak resident memory
};

struct RunOptions {
  std::string cwd;          // empty: the test's own
  std::string stdoutPath;   // non-empty: standard output goes to this file
  std::string input;        // written to standard input
  bool mergeStderr = false; // standard error into standard output's file
  bool stdoutTerminal = false;  // standard output on a pseudo-terminal, raw
                                // (no "\r" added); `out` is what it shows
  // POSIX only, all set in the child before the program starts:
  int stdinFd = -1;               // standard input from this descriptor instead of `input`
  std::vector<int> cpus;          // the processors it may run on; empty: this process's
  struct Limit {
    int resource;  // RLIMIT_*
    uint64_t value;  // both the soft and the hard limit
  };
  std::vector<Limit> limits;
  std::vector<std::string> env;   // NAME=value, over this process's environment
  // Called on a thread of its own once the program runs, with a process id
  // that passes SIGINT, SIGTERM and SIGHUP on to the program; the run ends
  // when both the program and this have.
  std::function<void(int pid)> during;
};

// The built program (build/unvarch).
const std::string& Binary();

RunResult RunProgram(const std::vector<std::string>& args, const RunOptions& opts = {});
// Runs any program the same way (run_posix.cpp, run_win32.cpp).
RunResult RunExecutable(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts = {});

// Removes every log-line date prefix ("2024/01/02 03:04:05 ").
std::string StripLogPrefixes(const std::string& text);

}  // namespace vx::testing
