// POSIX file-system calls of the extraction (Linux and alike).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <ctime>
#include <limits>

#include "disk/disk.h"
#include "disk/disk_platform.h"

// fchmodat2 (Linux 6.6) honours AT_SYMLINK_NOFOLLOW in one call; the C
// library of older systems does not know its number yet.
#if defined(__linux__) && !defined(SYS_fchmodat2)
#define SYS_fchmodat2 452
#endif

namespace vx::varchive::disk {

namespace {

// A directory handle only needs to serve as the base of further calls.
#if defined(O_PATH)
constexpr int kDirOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kDirOpen = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The system takes names up to their first NUL; such a name is refused as
// invalid instead of being cut short.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

int fd(const Dir& d) { return static_cast<int>(d.Get()); }

bool isLink(int dirfd, const char* name) {
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool isDir(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsSeparator(char c) { return c == '/'; }

// Any bytes make a name here; a NUL is refused by each call.
Fault NameFault(std::string_view /*name*/) { return {}; }

std::string JoinPrefix(const std::string& dest) { return dest.empty() ? "./" : dest + "/"; }

size_t DestLength(std::string_view prefix) {
  size_t n = prefix.size();
  while (n > 0 && prefix[n - 1] != '/') --n;
  return n;
}

size_t HandleBudget() {
  // A quarter of what the process may open leaves room for everything else.
  rlimit lim{};
  size_t budget = 256;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    budget = std::min<size_t>(budget, static_cast<size_t>(lim.rlim_cur / 4));
  }
  return std::max<size_t>(budget, 4);
}

void CloseNative(intptr_t h) { ::close(static_cast<int>(h)); }

Error File::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(h_), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Fault File::Close() {
  int h = static_cast<int>(h_);
  h_ = -1;
  // On Linux the handle is gone even when close reports EINTR.
  if (::close(h) != 0 && errno != EINTR) return FromErrno(errno);
  return {};
}

Fault OpenRoot(const std::string& path, Dir& out) {
  if (hasNul(path)) return FaultOf(Why::Other, EINVAL);
  int h = ::open(path.c_str(), kDirOpen);
  if (h < 0) return FromErrno(errno);
  out = Dir(h);
  return {};
}

Fault MakeDirs(const std::string& path, uint32_t perm, std::string& failed) {
  if (hasNul(path)) {
    failed = path;
    return FaultOf(Why::Other, EINVAL);
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    failed = path;
    return FaultOf(Why::NotDir, ENOTDIR);
  }
  // Parents first.
  size_t parentEnd = ParentEnd(path);
  if (parentEnd > 0) {
    if (Fault f = MakeDirs(path.substr(0, parentEnd), perm, failed)) return f;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(perm)) != 0) {
    int e = errno;
    if (isDir(path.c_str())) return {};  // made meanwhile
    failed = path;
    return FromErrno(e);
  }
  return {};
}

Fault OpenDir(const Dir& parent, std::string_view name, Dir& out) {
  if (hasNul(name)) return FaultOf(Why::Other, EINVAL);
  std::string n(name);
  int h = ::openat(fd(parent), n.c_str(), kDirOpen | O_NOFOLLOW);
  if (h >= 0) {
    out = Dir(h);
    return {};
  }
  int e = errno;
  // A link refused by O_NOFOLLOW shows as ELOOP or, with O_DIRECTORY, ENOTDIR.
  if ((e == ENOTDIR || e == ELOOP) && isLink(fd(parent), n.c_str())) return FaultOf(Why::Link, ELOOP);
  return FromErrno(e);
}

Fault MakeDir(const Dir& parent, std::string_view name, uint32_t perm) {
  if (hasNul(name)) return FaultOf(Why::Other, EINVAL);
  std::string n(name);
  if (::mkdirat(fd(parent), n.c_str(), static_cast<mode_t>(perm)) != 0) return FromErrno(errno);
  return {};
}

uint32_t CreationMask() {
  // Linux shows the mask without changing it; setting it to read it back
  // would, for a moment, change it for every thread of the process.
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned m = 0;
      if (std::sscanf(line, "Umask: %o", &m) == 1) {
        std::fclose(f);
        return m & 0777;
      }
    }
    std::fclose(f);
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<uint32_t>(mask & 0777);
}

bool PlainCreation(const Dir& d) {
  if (d.plain_ < 0) {
    // A path handle takes no extended-attribute calls; its /proc name does,
    // and reaches the very directory held. Only "no such attribute" proves
    // that no default ACL decides.
    std::string self = "/proc/self/fd/" + std::to_string(fd(d));
    bool plain = ::getxattr(self.c_str(), "system.posix_acl_default", nullptr, 0) < 0 && errno == ENODATA;
    d.plain_ = plain ? 1 : 0;
  }
  return d.plain_ == 1;
}

bool PermissionsBind() { return ::geteuid() != 0; }

namespace {
void keepSetIdOf(int fd, int64_t uid, int64_t gid, uint32_t& perm) {
  if ((perm & 06000) == 0) return;
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  if (!known || static_cast<int64_t>(st.st_uid) != uid) perm &= ~uint32_t{04000};
  if (!known || static_cast<int64_t>(st.st_gid) != gid) perm &= ~uint32_t{02000};
}
}  // namespace

void KeepSetIdOfOwner(const File& f, int64_t uid, int64_t gid, uint32_t& perm) {
  keepSetIdOf(static_cast<int>(f.Get()), uid, gid, perm);
}

void KeepSetIdOfDir(const Dir& d, int64_t uid, int64_t gid, uint32_t& perm) { keepSetIdOf(fd(d), uid, gid, perm); }

Fault IdOf(const Dir& d, DirId& out) {
  struct stat st;
  if (::fstat(fd(d), &st) != 0) return FromErrno(errno);
  out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return {};
}

Fault SetDirMode(const Dir& d, uint32_t perm) {
  auto mode = static_cast<mode_t>(perm);
#if defined(SYS_fchmodat2) && defined(AT_EMPTY_PATH)
  if (::syscall(SYS_fchmodat2, fd(d), "", mode, AT_EMPTY_PATH) == 0) return {};
  if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return FromErrno(errno);
#endif
  // A path handle takes no fchmod; its /proc name reaches the same inode.
  std::string self = "/proc/self/fd/" + std::to_string(fd(d));
  if (::chmod(self.c_str(), mode) != 0) return FromErrno(errno);
  return {};
}

Fault CreateFile(const Dir& parent, std::string_view name, std::string path, uint32_t perm, File& out,
                 bool replace) {
  if (hasNul(name)) return FaultOf(Why::Other, EINVAL);
  std::string n(name);
  constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  auto mode = static_cast<mode_t>(perm & 0666);
  int h = ::openat(fd(parent), n.c_str(), kCreate, mode);
  // Something is there: a new inode replaces it, so that a hard link, a
  // device, a FIFO or the archive being read is never written into. A few
  // tries, in case it keeps coming back.
  if (h < 0 && errno == EEXIST && !replace) return FaultOf(Why::Exists, EEXIST);
  for (int tries = 0; h < 0 && errno == EEXIST && tries < 4; ++tries) {
    struct stat st;
    if (::fstatat(fd(parent), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return FaultOf(Why::IsDir, EISDIR);
      if (S_ISLNK(st.st_mode)) return FaultOf(Why::Link, ELOOP);
      if (::unlinkat(fd(parent), n.c_str(), 0) != 0 && errno != ENOENT) return FromErrno(errno);
    } else if (errno != ENOENT) {
      return FromErrno(errno);
    }
    h = ::openat(fd(parent), n.c_str(), kCreate, mode);
  }
  if (h < 0) return FromErrno(errno);
  out = File(h, std::move(path));
  return {};
}

namespace {
// Clamp, never wrap, where time_t is narrower; the kernel clamps further
// to the range of the file system (ext4: 1901 to 2446) by itself.
time_t timeOf(int64_t seconds) {
  if constexpr (sizeof(time_t) < sizeof(int64_t)) {
    constexpr int64_t lo = std::numeric_limits<time_t>::min();
    constexpr int64_t hi = std::numeric_limits<time_t>::max();
    return static_cast<time_t>(std::clamp(seconds, lo, hi));
  }
  return static_cast<time_t>(seconds);
}
}  // namespace

namespace {
Fault unlinkAt(const Dir& parent, std::string_view name, int flags) {
  if (hasNul(name)) return FaultOf(Why::Other, EINVAL);
  std::string n(name);
  if (::unlinkat(fd(parent), n.c_str(), flags) != 0) return FromErrno(errno);
  return {};
}
}  // namespace

Fault RemoveFile(const Dir& parent, std::string_view name) { return unlinkAt(parent, name, 0); }

Fault RemoveDir(const Dir& parent, std::string_view name) { return unlinkAt(parent, name, AT_REMOVEDIR); }

// Closing changes no time here, so the times are set before it, through the
// file like the bits.
Fault FinishFile(File& f, const Dir& /*parent*/, std::string_view /*name*/, const uint32_t* perm, int64_t seconds,
                 FinishStep& failed) {
  int h = static_cast<int>(f.Get());
  if (perm && ::fchmod(h, static_cast<mode_t>(*perm)) != 0) {
    failed = FinishStep::Mode;
    return FromErrno(errno);
  }
  time_t t = timeOf(seconds);
  timespec ts[2] = {{t, 0}, {t, 0}};
  if (::futimens(h, ts) != 0) {
    failed = FinishStep::Times;
    return FromErrno(errno);
  }
  failed = FinishStep::Close;
  return f.Close();
}

bool FinishesByHandle() { return true; }

Fault MakeLink(std::string_view target, const Dir& parent, std::string_view name) {
  if (hasNul(target) || hasNul(name)) return FaultOf(Why::Other, EINVAL);
  std::string t(target);
  std::string n(name);
  if (::symlinkat(t.c_str(), fd(parent), n.c_str()) != 0) return FromErrno(errno);
  return {};
}

}  // namespace vx::varchive::disk
