// Extraction on Windows: the same tree as elsewhere, with the Windows rules
// (both slashes separate, read-only from the owner-write bit, names as
// UTF-8, no data streams through a colon).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/archive_builder.h"
#include "support/extract.h"
#include "support/run.h"
#include "support/tempdir.h"
#include "format/reader.h"
#include "format/source.h"

namespace vx::varchive {
namespace {

namespace fs = std::filesystem;
using vx::testing::ArchiveBuilder;
using vx::testing::EntryFields;
using vx::testing::ReadFile;
using vx::testing::StripLogPrefixes;
using vx::testing::WriteFile;

fs::path U8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// By the wide name: a narrow one goes through the system's code page.
std::string readWide(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

DWORD attributes(const fs::path& p) { return GetFileAttributesW(p.c_str()); }

// Modification and access time of `p`, in seconds after 1970.
struct Times {
  int64_t mtime = 0;
  int64_t atime = 0;
};
Times timesOf(const fs::path& p) {
  HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FILETIME a{}, m{};
  GetFileTime(h, nullptr, &a, &m);
  CloseHandle(h);
  auto secs = [](FILETIME t) {
    int64_t v = static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    return (v - 116444736000000000) / 10000000;
  };
  return {secs(m), secs(a)};
}

class ExtractWin32 : public vx::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    old_ = fs::current_path();
    fs::current_path(Dir());
  }
  void TearDown() override {
    fs::current_path(old_);
    // Read-only files would stay behind.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(Dir(), ec)) SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    TempDirTest::TearDown();
  }

  // Extracts `archive` below out/: the error and what was logged, without
  // the date prefixes.
  static std::pair<Error, std::string> Extract(const std::string& archive) {
    BytesSource src(archive);
    auto reader = NewVArchiveReader(src);
    ::testing::internal::CaptureStderr();
    Error err = vx::testing::ExtractLogged(*reader, "out/", {});
    return {err, StripLogPrefixes(::testing::internal::GetCapturedStderr())};
  }

 private:
  fs::path old_;
};

TEST_F(ExtractWin32, ContentTimesAndReadOnlyFromTheOwnerWriteBit) {
  ArchiveBuilder b;
  b.Dir("d", 0500)  // no permission on a directory: it is made all the same
      .File("d/a.txt", 0644)
      .Stored("hi\n")
      .Stored("\r\n")
      .File("d/ro.txt", 0444)
      .Stored("ro")
      .File("d/own.txt", 0200)
      .Header({.kind = 0, .path = "d/old.txt", .mode = 0100600, .mtime = -86400})
      .Stored("old")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log, "");
  EXPECT_EQ(attributes("out/d/a.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(attributes("out/d/ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(attributes("out/d/own.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(attributes("out/d/old.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(timesOf("out/d/a.txt").mtime, 1700000000);
  EXPECT_EQ(timesOf("out/d/a.txt").atime, 1700000000);
  EXPECT_EQ(timesOf("out/d/ro.txt").mtime, 1700000000);  // set after the mark
  EXPECT_EQ(timesOf("out/d/old.txt").mtime, -86400);
  // Reading moves the access time: after the times are looked at.
  EXPECT_TRUE(fs::is_directory("out/d"));
  EXPECT_EQ(ReadFile("out/d/a.txt"), "hi\n\r\n");
  EXPECT_EQ(ReadFile("out/d/ro.txt"), "ro");
  EXPECT_EQ(ReadFile("out/d/old.txt"), "old");
}

TEST_F(ExtractWin32, BackslashesSeparateAndCannotClimbOut) {
  ArchiveBuilder b;
  b.File("a\\b.txt").Stored("b")
      .File("c\\..\\d.txt").Stored("d")
      .File("a\\..\\..\\x").Stored("x")
      .File("..\\y").Stored("y")
      .Dir("e\\..\\..\\z")
      .Symlink("a\\..\\..\\l", "t")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "skipping entry outside the destination: out/a\\..\\..\\x\n"
            "skipping entry outside the destination: out/..\\y\n"
            "skipping entry outside the destination: out/e\\..\\..\\z\n"
            "skipping entry outside the destination: out/a\\..\\..\\l\n");
  EXPECT_EQ(ReadFile("out/a/b.txt"), "b");
  EXPECT_EQ(ReadFile("out/d.txt"), "d");
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("y"));
  EXPECT_FALSE(fs::exists("z"));
  EXPECT_FALSE(fs::exists("l"));
}

TEST_F(ExtractWin32, WhatIsThereAlready) {
  fs::create_directories("out/dir");
  WriteFile("out/file", "a much longer old content");
  WriteFile("out/taken", "");
  WriteFile("out/ro", "old");
  SetFileAttributesW(L"out/ro", FILE_ATTRIBUTE_READONLY);
  WriteFile("outside", "keep");
  ASSERT_TRUE(CreateHardLinkW(L"out/hard", L"outside", nullptr));
  ArchiveBuilder b;
  b.File("file").Stored("new")
      .File("ro", 0444).Stored("new ro")
      .File("hard").Stored("new hard")
      .File("dir").Stored("lost")
      .Dir("file")
      .Dir("dir", 0700)
      .Symlink("taken", "file")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "create file err  open out/dir: is a directory\n"
            "mkdir out/file: not a directory\n"
            "symlink file out/taken: file exists\n");
  EXPECT_EQ(ReadFile("out/file"), "new");
  // A read-only file is replaced as well, and read-only again.
  EXPECT_EQ(ReadFile("out/ro"), "new ro");
  EXPECT_NE(attributes("out/ro") & FILE_ATTRIBUTE_READONLY, 0u);
  // A new file takes the place of a hard link: what it shared stays.
  EXPECT_EQ(ReadFile("out/hard"), "new hard");
  EXPECT_EQ(ReadFile("outside"), "keep");
  EXPECT_TRUE(fs::is_directory("out/dir"));
  EXPECT_EQ(ReadFile("out/taken"), "");
}

// A colon would write a data stream of another file; the characters that
// Windows refuses in names fail the same way.
TEST_F(ExtractWin32, NamesThatAreNoPlainEntryFail) {
  fs::create_directory("out");
  WriteFile("out/host", "host");
  ArchiveBuilder b;
  b.File("host:stream").Stored("hidden")
      .File("a?b").Stored("q")
      .Dir("c:d")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "create file err  open out/host:stream: invalid argument\n"
            "create file err  open out/a?b: invalid argument\n"
            "mkdir out/c:d: invalid argument\n");
  EXPECT_EQ(ReadFile("out/host"), "host");
  EXPECT_FALSE(fs::exists("out/host:stream"));
}

TEST_F(ExtractWin32, NamesAreUtf8) {
  ArchiveBuilder b;
  b.Dir("\xc3\xbc").File("\xc3\xbc/\xe6\x97\xa5\xe6\x9c\xac.txt").Stored("nihon").End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log, "");
  EXPECT_EQ(readWide(U8("out/\xc3\xbc/\xe6\x97\xa5\xe6\x9c\xac.txt")), "nihon");
}

}  // namespace
}  // namespace vx::varchive
