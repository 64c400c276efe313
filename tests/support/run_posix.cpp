/*
 * Spawns a program under the peak-memory shim and gathers its output, exit state and peak memory.
 * File actions put pipes, a file or a pseudo-terminal on descriptors 0 to 3, while processors and
 * limits travel as shim options. The parent then drops its copies of the child's ends, writes the
 * input and polls both outputs to their end. It reaps the shim after that, since a program blocked
 * on a full pipe would never exit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/run.h"

extern char** environ;

namespace vx::testing {

RunResult RunExecutable(const std::string& exe, const std::vector<std::string>& args, const RunOptions& opts) {
  int outPipe[2], errPipe[2], inPipe[2], peakPipe[2];
  // Close-on-exec keeps these ends out of the shim; the copies dup2 makes lack the flag and get
  // through.
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC) || pipe2(inPipe, O_CLOEXEC) ||
      pipe2(peakPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Actions run in the order added: after this one, a relative stdoutPath is opened inside cwd.
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawn_file_actions_adddup2(&fa, opts.stdinFd >= 0 ? opts.stdinFd : inPipe[0], 0);
  int master = -1, slave = -1;
  if (opts.stdoutTerminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    posix_spawn_file_actions_adddup2(&fa, slave, 1);
  } else if (!opts.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, opts.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  }
  if (opts.mergeStderr) {
    // Descriptor 1 is already redirected here, so 2 shares its target and errPipe ends without any
    // bytes.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  }
  posix_spawn_file_actions_adddup2(&fa, peakPipe[1], 3);
  // The program starts from the small shim, which reports its peak memory:
  // started from here, it would count this process's memory too.
  // It also sets the processors and limits in its child, before the exec:
  // limits set here would bind this process too.
  std::vector<std::string> argv0 = {PEAK_RSS_SHIM};
  if (!opts.cpus.empty()) {
    std::string list;
    for (int c : opts.cpus) list += (list.empty() ? "" : ",") + std::to_string(c);
    argv0.push_back("--cpus=" + list);
  }
  for (const RunOptions::Limit& l : opts.limits) {
    argv0.push_back("--limit=" + std::to_string(l.resource) + ":" + std::to_string(l.value));
  }
  argv0.push_back("--");
  argv0.push_back(exe);
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These point into argv0's strings, so argv0 must not change from here on.
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The extra variables replace any of the same name.
  std::vector<std::string> envStrings;
  for (const std::string& e : opts.env) envStrings.push_back(e);
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    bool replaced = false;
    for (const std::string& x : opts.env) {
      // The '=' is compared too: "TZ=UTC" replaces an inherited "TZ=" entry but leaves "TZDIR="
      // alone.
      replaced = replaced || v.substr(0, v.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
    }
    if (!replaced) envStrings.emplace_back(v);
  }
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, PEAK_RSS_SHIM, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // While the parent held a write end, the poll loop would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (opts.stdoutTerminal) {
    // The terminal replaces the pipe; the master reads EIO once the child's
    // last hold on the slave is gone.
    close(slave);
    close(outPipe[0]);
    outPipe[0] = master;
  }
  close(peakPipe[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn: ") + std::strerror(rc));
  if (!opts.input.empty()) {
    (void)!write(inPipe[1], opts.input.data(), opts.input.size());
  }
  close(inPipe[1]);

  std::thread during;
  if (opts.during) during = std::thread(opts.during, static_cast<int>(pid));

  RunResult res;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&res.out, &res.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe may report POLLHUP without POLLIN; the read then returns 0 and ends the
      // stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other stream goes on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (during.joinable()) during.join();
  char peak[32] = {};
  // The shim writes its figure before it ends, so one read gets it; if it failed earlier, the read
  // gives 0 and the peak becomes -1.
  ssize_t n = read(peakPipe[0], peak, sizeof peak - 1);
  close(peakPipe[0]);
  res.maxRssKiB = n > 0 ? std::atol(peak) : -1;
  if (res.maxRssKiB <= 0) ADD_FAILURE() << "no peak memory from " << PEAK_RSS_SHIM;
  if (WIFEXITED(ws)) res.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) res.signal = WTERMSIG(ws);
  return res;
}

}  // namespace vx::testing
