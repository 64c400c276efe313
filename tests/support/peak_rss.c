// Runs a program and reports its own peak memory:
//   peak_rss [--cpus=0,1] [--limit=RESOURCE:VALUE]... [--] PROGRAM ARGS...
// writes the peak resident size in KiB, in decimal, to descriptor 3, then
// ends as the program ended (its status, or its signal). The program runs on
// the processors listed, under the limits given; SIGINT, SIGTERM and SIGHUP
// sent to the shim are passed on to it.
//
// A child's peak counts the memory of the process it was started from, up to
// its exec: a test process that holds large fixtures would be counted in the
// program's figure. This shim is small, and the program starts from it.
#define _GNU_SOURCE
#include <errno.h>
#include <sched.h>
#include <string.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child;

static void forward(int sig) {
  if (child > 0) kill(child, sig);
}

int main(int argc, char** argv) {
  cpu_set_t cpus;
  int setCpus = 0;
  struct {
    int resource;
    rlim_t value;
  } limits[16];
  int nLimits = 0;
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    if (strcmp(argv[at], "--") == 0) {
      ++at;
      break;
    }
    if (strncmp(argv[at], "--cpus=", 7) == 0) {
      CPU_ZERO(&cpus);
      for (char* p = argv[at] + 7; *p;) {
        CPU_SET((int)strtol(p, &p, 10), &cpus);
        if (*p == ',') ++p;
      }
      setCpus = 1;
    } else if (strncmp(argv[at], "--limit=", 8) == 0 && nLimits < 16) {
      char* p;
      limits[nLimits].resource = (int)strtol(argv[at] + 8, &p, 10);
      limits[nLimits].value = (rlim_t)strtoull(p + 1, NULL, 10);
      ++nLimits;
    } else {
      fprintf(stderr, "peak_rss: unknown option %s\n", argv[at]);
      return 125;
    }
  }
  if (at >= argc) {
    fprintf(stderr, "usage: peak_rss [--cpus=LIST] [--limit=RESOURCE:VALUE]... [--] PROGRAM ARGS...\n");
    return 125;
  }
  // The report descriptor is the shim's alone.
  if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
    perror("peak_rss: descriptor 3");
    return 125;
  }
  // Set before the fork so that no signal is lost; the exec puts the child's
  // back to the default.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGHUP, &sa, NULL);
  pid_t pid = fork();
  if (pid < 0) {
    perror("peak_rss: fork");
    return 125;
  }
  if (pid == 0) {
    if (setCpus && sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
      perror("peak_rss: sched_setaffinity");
      _exit(125);
    }
    for (int i = 0; i < nLimits; ++i) {
      struct rlimit rl = {limits[i].value, limits[i].value};
      if (setrlimit(limits[i].resource, &rl) != 0) {
        perror("peak_rss: setrlimit");
        _exit(125);
      }
    }
    execv(argv[at], argv + at);
    perror("peak_rss: exec");
    _exit(127);
  }
  child = pid;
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
