// Extraction through the real binary over what already lies in the
// destination, and the modes files and directories have while and after
// they are written: nothing outside the destination is ever written through
// a name inside it, and nothing is more open than its entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/ci.h"
#include "support/fs_expect.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "format/reader.h"

namespace vx::testing {
namespace {

class ExtractSafety : public TempDirTest {
 protected:
  RunResult Extract(const ArchiveBuilder& b, const std::string& dest = "out") {
    WriteFile(P("a.var"), b.Bytes());
    return RunProgram({"extract", "a.var", "-p", dest}, {.cwd = Dir().string()});
  }
};

// Whatever is at a file entry's path is replaced by a new file, never
// opened: a hard link to a file outside, a FIFO, a device. The content is
// less than a pipe holds, so that writing into the FIFO would not block.
TEST_F(ExtractSafety, ExistingEntriesAreReplacedNotWrittenInto) {
  struct Case {
    const char* name;
    bool needsRoot;
    void (*plant)(const std::string& at, const std::string& outside);
  };
  const Case cases[] = {
      {"hard link to a file outside", false,
       [](const std::string& at, const std::string& outside) { ASSERT_EQ(link(outside.c_str(), at.c_str()), 0); }},
      {"FIFO", false, [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
      {"character device", true,
       [](const std::string& at, const std::string&) {
         ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
       }},
      {"regular file without write permission", false,
       [](const std::string& at, const std::string&) {
         WriteFile(at, "old");
         ASSERT_EQ(chmod(at.c_str(), 0444), 0);
       }},
  };
  std::string content(1000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) {
      ASSERT_FALSE(InCi()) << "CI runs as root";
      continue;
    }
    std::filesystem::remove_all(P("out"));
    std::filesystem::create_directories(P("out"));
    WriteFile(P("victim"), "keep");
    ASSERT_EQ(chmod(P("victim").c_str(), 0600), 0);
    c.plant(P("out/f"), P("victim"));
    ArchiveBuilder b;
    b.File("f", 0644).Stored(content).End();
    RunResult r = Extract(b);
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectFile(P("out/f"), content, 0644);
    ExpectFile(P("victim"), "keep", 0600);
    std::filesystem::remove(P("victim"));
  }
}

// An entry named as the archive, extracted beside it: the archive being read
// is unlinked and replaced, never truncated, so every entry after it still
// comes out.
TEST_F(ExtractSafety, AnEntryNamedAsTheArchiveDoesNotCutIt) {
  ArchiveBuilder b;
  b.File("a.var", 0644).Stored("replaced");
  for (int i = 0; i < 3000; ++i) b.File("e/" + std::to_string(i), 0644).Stored(std::string(100, 'y'));
  b.End();
  std::string bytes = b.Bytes();
  RunResult r = Extract(b, ".");
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFile(P("a.var"), "replaced", 0644);
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(P("e"))) n += e.is_regular_file();
  EXPECT_EQ(n, 3000u);
}

// A directory stays a directory, and a link is not followed: as before.
TEST_F(ExtractSafety, DirectoriesAndLinksAtTheFilesPathStay) {
  std::filesystem::create_directories(P("out/d"));
  WriteFile(P("victim"), "keep");
  ASSERT_EQ(symlink("../victim", P("out/l").c_str()), 0);
  ArchiveBuilder b;
  b.File("d").Stored("x").File("l").Stored("x").End();
  RunResult r = Extract(b);
  EXPECT_EQ(r.status, 0);
  std::string err = StripLogPrefixes(r.err);
  EXPECT_NE(err.find("create file err  open out/d: is a directory\n"), std::string::npos) << err;
  EXPECT_NE(err.find("skipping entry outside the destination: out/l\n"), std::string::npos) << err;
  ExpectDir(P("out/d"), 0755);
  ExpectFile(P("victim"), "keep", 0644);
}

// A private file stays private while it is written, and after a failure
// midway.
TEST_F(ExtractSafety, AFileIsNeverMoreOpenThanItsEntry) {
  umask(022);
  ArchiveBuilder b;
  b.File("key", 0600).Stored("secret").Data(varchive::GzipCompression, "not gzip").End();
  RunResult r = Extract(b);
  EXPECT_EQ(r.status, 1);
  ExpectFile(P("out/key"), "secret", 0600);
}

// The default ACL of a directory, not the creation mask, decides the mode of
// a file created there: the entry's bits must still come out exactly.
TEST_F(ExtractSafety, ModesAreExactUnderADefaultAcl) {
  std::filesystem::create_directories(P("out"));
  // Version 2, then (tag, permission, id): user::rw-, group::r--, other::---.
  const uint8_t acl[] = {2, 0, 0, 0, 0x01, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,
                         0x04, 0, 4, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
  if (setxattr(P("out").c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0) {
    SKIP_OUTSIDE_CI("cannot set a default ACL: " << std::strerror(errno));
  }
  umask(022);
  ArchiveBuilder b;
  b.File("a", 0644).Stored("a").File("b", 0604).Stored("b").File("d/c", 0666).Stored("c").End();
  RunResult r = Extract(b);
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectFile(P("out/a"), "a", 0644);
  ExpectFile(P("out/b"), "b", 0604);
  ExpectFile(P("out/d/c"), "c", 0666);
}

// Set-user-id and set-group-id only for the owner and group the entry
// records; the sticky bit always.
TEST_F(ExtractSafety, SetIdBitsOnlyForTheRecordedOwner) {
  auto me = static_cast<int32_t>(geteuid());
  auto myGroup = static_cast<int32_t>(getegid());
  const int64_t setuid = 0x800000, setgid = 0x400000, sticky = 0x100000;
  struct Case {
    const char* path;
    int32_t uid, gid;
    unsigned want;
  };
  const Case cases[] = {
      {"same", me, myGroup, 07755},
      {"other-owner", me + 1, myGroup, 03755},
      {"other-group", me, myGroup + 1, 05755},
      {"other-both", me + 1, myGroup + 1, 01755},
  };
  ArchiveBuilder b;
  for (const Case& c : cases) {
    b.Header({.path = c.path, .mode = setuid | setgid | sticky | 0755, .uid = c.uid, .gid = c.gid});
    b.Stored("x");
  }
  b.End();
  RunResult r = Extract(b);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const Case& c : cases) ExpectFile(P(std::string("out/") + c.path), "x", c.want);
}

// A user other than root fills read-only directories (a module cache, say)
// before closing them, and they get their own modes after the last entry.
TEST_F(ExtractSafety, ReadOnlyTreesAreFilledAsAnotherUser) {
  if (geteuid() != 0) {
    SKIP_OUTSIDE_CI("needs root to become another user");
  }
  const uid_t nobody = 65534;
  ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);
  std::filesystem::create_directories(P("work"));
  ASSERT_EQ(chown(P("work").c_str(), nobody, nobody), 0);
  ArchiveBuilder b;
  b.Dir("m", 0555)
      .Dir("m/pkg", 0555)
      .File("m/pkg/go.mod", 0444)
      .Stored("module x\n")
      .Dir("m/pkg/sub", 0500)
      .File("m/pkg/sub/a.go", 0444)
      .Stored("package sub\n")
      .Dir("m/pkg/sub/empty", 0)
      .Dir("w", 0755)
      .End();
  WriteFile(P("work/a.var"), b.Bytes());
  std::string cmd = "cd '" + P("work") + "' && setpriv --reuid=65534 --regid=65534 --clear-groups '" + Binary() +
                    "' extract a.var -p new/dest >out.txt 2>err.txt";
  int ws = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 0) << ReadFile(P("work/err.txt"));
  // The missing destination, made for the first of them, ends with its
  // mode too, as it does for root.
  ExpectDir(P("work/new/dest"), 0555);
  ExpectDir(P("work/new/dest/m"), 0555);
  ExpectDir(P("work/new/dest/m/pkg"), 0555);
  ExpectDir(P("work/new/dest/m/pkg/sub"), 0500);
  ExpectDir(P("work/new/dest/m/pkg/sub/empty"), 0);
  ExpectDir(P("work/new/dest/w"), 0755);
  ExpectFile(P("work/new/dest/m/pkg/go.mod"), "module x\n", 0444);
  ExpectFile(P("work/new/dest/m/pkg/sub/a.go"), "package sub\n", 0444);
  // Let the temporary directory go.
  std::system(("chmod -R u+rwx '" + P("work") + "'").c_str());
}

}  // namespace
}  // namespace vx::testing
