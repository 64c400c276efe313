// Preloaded into the program (LD_PRELOAD) to make chosen calls fail, for the
// tests of what the extraction does when the disk or the system says no.
// Configured by the environment:
//   VXFAULT_PATH=SUFFIX    the target: a file or directory whose absolute path
//                          ends with SUFFIX (as it was opened or made)
//   VXFAULT_CALL=NAME      what fails for the target: write (also pwrite,
//                          writev and copy_file_range into it), close,
//                          fchmod, futimens (also utimensat on its name),
//                          openat, mkdirat (also mkdir), pread (reads of
//                          it, copy_file_range from it too, that reach
//                          VXFAULT_AT: those that begin before stop short
//                          of it, as at a bad block)
//   VXFAULT_AT=OFFSET      where its reads fail, for pread (default 0)
//   VXFAULT_LEN=N          how many bytes from there fail, as a bad block
//                          does (default: all to the end); reads after them
//                          succeed
//   VXFAULT_ERRNO=N        the error it fails with (default EIO)
//   VXFAULT_THREADS=K      pthread_create fails with EAGAIN after K that
//                          succeeded
// A close that fails has still released the descriptor, as the kernel's does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 65536

static atomic_uchar marked[MAX_FDS];
static atomic_int threadsMade;

static const char* env(const char* name) {
  const char* v = getenv(name);
  return v != NULL && *v != '\0' ? v : NULL;
}

static int failsFor(const char* call) {
  const char* c = env("VXFAULT_CALL");
  return c != NULL && env("VXFAULT_PATH") != NULL && strcmp(c, call) == 0;
}

static int fault(void) {
  const char* e = env("VXFAULT_ERRNO");
  errno = e != NULL ? atoi(e) : EIO;
  return -1;
}

static int endsWithTarget(const char* path) {
  const char* t = env("VXFAULT_PATH");
  if (t == NULL || path == NULL) return 0;
  size_t n = strlen(path), k = strlen(t);
  return n >= k && strcmp(path + n - k, t) == 0;
}

// The absolute path of `name` under the directory `dirfd`.
static int pathAt(int dirfd, const char* name, char* out, size_t size) {
  if (name[0] == '/') return snprintf(out, size, "%s", name) < (int)size;
  char link[64], dir[4096];
  if (dirfd == AT_FDCWD) {
    if (getcwd(dir, sizeof dir) == NULL) return 0;
  } else {
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, dir, sizeof dir - 1);
    if (n < 0) return 0;
    dir[n] = '\0';
  }
  return snprintf(out, size, "%s/%s", dir, name) < (int)size;
}

static int isTargetAt(int dirfd, const char* name) {
  char path[8192];
  return env("VXFAULT_PATH") != NULL && pathAt(dirfd, name, path, sizeof path) && endsWithTarget(path);
}

static int isMarked(int fd) { return fd >= 0 && fd < MAX_FDS && atomic_load(&marked[fd]); }

#define NEXT(ret, name, ...)                                        \
  static ret (*next)(__VA_ARGS__);                                   \
  if (next == NULL) next = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, name)

// The mode an open call passes after `flags`, when it creates.
#define MODE_AFTER(flags)                       \
  mode_t mode = 0;                              \
  if ((flags) & (O_CREAT | __O_TMPFILE)) {      \
    va_list ap;                                 \
    va_start(ap, flags);                        \
    mode = va_arg(ap, mode_t);                  \
    va_end(ap);                                 \
  }

int openat(int dirfd, const char* name, int flags, ...) {
  NEXT(int, "openat", int, const char*, int, ...);
  MODE_AFTER(flags);
  int target = isTargetAt(dirfd, name);
  if (target && failsFor("openat")) return fault();
  int fd = next(dirfd, name, flags, mode);
  if (fd >= 0 && fd < MAX_FDS) atomic_store(&marked[fd], (unsigned char)target);
  return fd;
}

// open is openat at the working directory, here as in the kernel.
int open(const char* name, int flags, ...) {
  MODE_AFTER(flags);
  return openat(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  MODE_AFTER(flags);
  return openat(AT_FDCWD, name, flags, mode);
}

// For reads of the target at `at`: -1 when they fail there, else how many
// of n bytes may be read before the bad stretch.
static ssize_t readable(off_t at, size_t n) {
  const char* f = env("VXFAULT_AT");
  const char* len = env("VXFAULT_LEN");
  off_t bad = f != NULL ? (off_t)atoll(f) : 0;
  off_t good = len != NULL ? bad + (off_t)atoll(len) : -1;  // where reads succeed again
  if (at >= bad && (good < 0 || at < good)) return -1;
  if (at < bad && (off_t)n > bad - at) return (ssize_t)(bad - at);
  return (ssize_t)n;
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  NEXT(ssize_t, "pread", int, void*, size_t, off_t);
  if (isMarked(fd) && failsFor("pread")) {
    ssize_t k = readable(at, n);
    if (k < 0) return fault();
    n = (size_t)k;
  }
  return next(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

int openat64(int dirfd, const char* name, int flags, ...) {
  MODE_AFTER(flags);
  return openat(dirfd, name, flags, mode);
}

int mkdirat(int dirfd, const char* name, mode_t mode) {
  NEXT(int, "mkdirat", int, const char*, mode_t);
  if (failsFor("mkdirat") && isTargetAt(dirfd, name)) return fault();
  return next(dirfd, name, mode);
}

int mkdir(const char* name, mode_t mode) {
  NEXT(int, "mkdir", const char*, mode_t);
  if (failsFor("mkdirat") && isTargetAt(AT_FDCWD, name)) return fault();
  return next(name, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  NEXT(ssize_t, "write", int, const void*, size_t);
  if (isMarked(fd) && failsFor("write")) return fault();
  return next(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  NEXT(ssize_t, "pwrite", int, const void*, size_t, off_t);
  if (isMarked(fd) && failsFor("write")) return fault();
  return next(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) { return pwrite(fd, buf, n, at); }

ssize_t writev(int fd, const struct iovec* iov, int n) {
  NEXT(ssize_t, "writev", int, const struct iovec*, int);
  if (isMarked(fd) && failsFor("write")) return fault();
  return next(fd, iov, n);
}

ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned flags) {
  NEXT(ssize_t, "copy_file_range", int, off_t*, int, off_t*, size_t, unsigned);
  if (isMarked(out) && failsFor("write")) return fault();
  if (isMarked(in) && failsFor("pread")) {
    ssize_t k = readable(inAt != NULL ? *inAt : lseek(in, 0, SEEK_CUR), n);
    if (k < 0) return fault();
    n = (size_t)k;
  }
  return next(in, inAt, out, outAt, n, flags);
}

int fchmod(int fd, mode_t mode) {
  NEXT(int, "fchmod", int, mode_t);
  if (isMarked(fd) && failsFor("fchmod")) return fault();
  return next(fd, mode);
}

int futimens(int fd, const struct timespec ts[2]) {
  NEXT(int, "futimens", int, const struct timespec*);
  if (isMarked(fd) && failsFor("futimens")) return fault();
  return next(fd, ts);
}

int utimensat(int dirfd, const char* name, const struct timespec ts[2], int flags) {
  NEXT(int, "utimensat", int, const char*, const struct timespec*, int);
  if (failsFor("futimens") && isTargetAt(dirfd, name)) return fault();
  return next(dirfd, name, ts, flags);
}

int close(int fd) {
  NEXT(int, "close", int);
  int target = isMarked(fd);
  if (fd >= 0 && fd < MAX_FDS) atomic_store(&marked[fd], 0);
  int rc = next(fd);
  if (rc == 0 && target && failsFor("close")) return fault();
  return rc;
}

int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  NEXT(int, "pthread_create", pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  const char* limit = env("VXFAULT_THREADS");
  if (limit != NULL && atomic_fetch_add(&threadsMade, 1) >= atoi(limit)) return EAGAIN;
  return next(t, attr, start, arg);
}
