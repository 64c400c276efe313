// Runs a program and reports its own peak memory:
//   peak_rss PROGRAM ARGS...
// writes the peak resident size in KiB, in decimal, to descriptor 3, then
// ends as the program ended (its status, or its signal).
//
// A child's peak counts the memory of the process it was started from, up to
// its exec: a test process that holds large fixtures would be counted in the
// program's figure. This shim is small, and the program starts from it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss PROGRAM ARGS...\n");
    return 125;
  }
  // The report descriptor is the shim's alone.
  if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
    perror("peak_rss: descriptor 3");
    return 125;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("peak_rss: fork");
    return 125;
  }
  if (pid == 0) {
    execv(argv[1], argv + 1);
    perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("peak_rss: wait");
      return 125;
    }
  }
  dprintf(3, "%ld\n", ru.ru_maxrss);
  if (WIFSIGNALED(status)) {
    // Ends by the same signal, without a core of its own.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, WTERMSIG(status));
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
