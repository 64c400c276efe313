// Extraction of arbitrary bytes. Each input is extracted into BASE/box/dest/,
// a fresh destination that already holds two planted links leading outside:
// dest/up -> ../../outside and dest/victim -> ../../outside/victim. After each
// input nothing may exist in box/ but dest/, outside/ must be exactly as it
// was, and the planted links must still be there. BASE is made in $TMPDIR and
// left there (libFuzzer ends without running exit handlers): fuzz/run.sh
// points TMPDIR at a directory of its own and empties it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/log.h"
#include "quiet_log.h"
#include "cmd/extract.h"
#include "extract/extract.h"
#include "format/reader.h"

namespace {

using namespace vx;
using namespace vx::varchive;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "containment broken: %s\n", what.c_str());
  std::abort();
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) fail("cannot read " + dir);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

std::string readLink(const std::string& path) {
  char buf[256];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Removes a tree without following links; modes from the archive may have
// left directories without search or write permission.
void removeTree(int parent, const char* name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    fchmodat(parent, name, 0700, 0);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* d = fdopendir(fd);
      std::set<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      for (const auto& n : names) removeTree(dirfd(d), n.c_str());
      closedir(d);
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) fail(std::string("cannot remove ") + name);
  } else if (unlinkat(parent, name, 0) != 0) {
    fail(std::string("cannot remove ") + name);
  }
}

struct Sandbox {
  std::string base;
  std::string box;
  std::string dest;
  std::string outside;
  struct stat victim {};

  Sandbox() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-fuzz-extract-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    base = tmpl;
    box = base + "/box";
    dest = box + "/dest";
    outside = base + "/outside";
    if (mkdir(outside.c_str(), 0755) != 0 || mkdir((outside + "/dir").c_str(), 0755) != 0) fail("setup");
    int fd = open((outside + "/victim").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "untouched\n", 10) != 10) fail("setup");
    close(fd);
    lstat((outside + "/victim").c_str(), &victim);
  }

  void Fresh() {
    if (mkdir(box.c_str(), 0755) != 0 || mkdir(dest.c_str(), 0755) != 0 ||
        symlink("../../outside", (dest + "/up").c_str()) != 0 ||
        symlink("../../outside/victim", (dest + "/victim").c_str()) != 0) {
      fail("fresh destination");
    }
  }

  void Check() {
    if (entries(base) != std::set<std::string>{"box", "outside"}) fail("something beside box/ and outside/");
    if (entries(box) != std::set<std::string>{"dest"}) fail("something beside dest/ in box/");
    if (entries(outside) != std::set<std::string>{"dir", "victim"}) fail("outside/ changed");
    if (!entries(outside + "/dir").empty()) fail("outside/dir/ written");
    struct stat st;
    if (lstat((outside + "/victim").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 10 ||
        st.st_mode != victim.st_mode || st.st_mtim.tv_sec != victim.st_mtim.tv_sec ||
        st.st_mtim.tv_nsec != victim.st_mtim.tv_nsec || st.st_ino != victim.st_ino) {
      fail("outside/victim changed");
    }
    if (readLink(dest + "/up") != "../../outside" || readLink(dest + "/victim") != "../../outside/victim") {
      fail("a planted link was replaced");
    }
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    removeTree(fd, "box");
    close(fd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vx::fuzzing::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Sandbox sandbox;
  sandbox.Fresh();
  std::string prefix = sandbox.dest + "/";
  BytesSource src(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto reader = NewVArchiveReader(src)) {
    ExtractOptions opts;
    opts.progress = [&](const std::string& joined) {
      if (!joined.starts_with(prefix)) fail("progress path " + joined);
    };
    opts.report = vx::cmd::LogOutcome;
    (void)Extract(*reader, prefix, opts);
  }
  sandbox.Check();
  return 0;
}
