// Extraction on Windows: the same tree as elsewhere, with the Windows rules
// (both slashes separate, read-only from the owner-write bit, names as
// UTF-8, no data streams through a colon, no device names), below a
// destination read as Windows reads a path.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/archive_builder.h"
#include "support/ci.h"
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
using vx::testing::RunProgram;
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
    for (fs::recursive_directory_iterator it(Dir(), ec), end; !ec && it != end; it.increment(ec)) {
      SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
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
            "create file err  open out/host:stream: character not allowed in a Windows name\n"
            "create file err  open out/a?b: character not allowed in a Windows name\n"
            "mkdir out/c:d: character not allowed in a Windows name\n");
  EXPECT_EQ(ReadFile("out/host"), "host");
  EXPECT_FALSE(fs::exists("out/host:stream"));
}

// Removes a tree by its "\\?\" path, as std::filesystem here cannot past
// MAX_PATH.
bool removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  return RemoveDirectoryW(dir.c_str());
}

// The log lines among what the program wrote to standard error, each
// behind the progress text it follows, without their date prefixes.
std::string logOf(const std::string& err) {
  static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^\n]*\n)");
  std::string out;
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) out += it->str();
  return StripLogPrefixes(out);
}

// The names in a directory as the system lists them: a device name asked
// for by its path would answer for the device, not for a file.
std::set<std::string> listed(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::u8string n = e.path().filename().u8string();
    names.emplace(n.begin(), n.end());
  }
  return names;
}

// A device name opens the device (COM1 is a serial port) and a last dot or
// space is dropped from a path: such an entry is refused before anything
// is made, logged as its kind fails, and the run goes on.
TEST_F(ExtractWin32, DeviceNamesAndTrailingDotsOrSpacesAreRefused) {
  const std::string device = ": name of a device on Windows\n";
  const std::string trailing = ": name ending in a dot or a space, which Windows drops\n";
  struct Case {
    std::string name, reason;
  } cases[] = {
      {"CON", device},       {"nul.txt", device},         {"Aux", device},
      {"PRN.tar.gz", device}, {"COM1", device},            {"com0.bin", device},
      {"LPT1.log", device},  {"lpt9", device},            {"COM\xc2\xb9", device},
      {"Lpt\xc2\xb3.txt", device}, {"CONIN$", device},     {"conout$.txt", device},
      {"NUL .txt", device},  {"dot.", trailing},          {"space ", trailing},
  };
  ArchiveBuilder b;
  std::string want;
  for (const auto& c : cases) {
    b.File(c.name).Stored("x");
    want += "create file err  open out/" + c.name + c.reason;
  }
  b.File("console").Stored("kept").File("com10").Stored("kept").End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log, want);
  EXPECT_EQ(listed("out"), (std::set<std::string>{"com10", "console"}));
  EXPECT_EQ(ReadFile("out/console"), "kept");
}

// Every part of the path is a name on Windows, not only the last; a bad
// parent fails the entry before any of its parents is made.
TEST_F(ExtractWin32, EveryPartOfThePathIsChecked) {
  ArchiveBuilder b;
  b.File("a/CON/x.txt").Stored("x")
      .File("b/trail./x.txt").Stored("x")
      .File("c\\aux.d\\deep\\x.txt").Stored("x")
      .File("d/LPT\xc2\xb2/../x.txt").Stored("x")  // left again, but walked
      .Dir("e/nul/f")
      .Dir("g/h ")
      .Symlink("i/COM3/l", "t")
      .File("ok/x.txt").Stored("ok")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "create file err  mkdir out/a/CON: name of a device on Windows\n"
            "create file err  mkdir out/b/trail.: name ending in a dot or a space, which Windows drops\n"
            "create file err  mkdir out/c\\aux.d: name of a device on Windows\n"
            "create file err  mkdir out/d/LPT\xc2\xb2: name of a device on Windows\n"
            "mkdir out/e/nul: name of a device on Windows\n"
            "mkdir out/g/h : name ending in a dot or a space, which Windows drops\n"
            "mkdir out/i/COM3: name of a device on Windows\n");
  EXPECT_EQ(listed("out"), (std::set<std::string>{"ok"}));
  EXPECT_EQ(ReadFile("out/ok/x.txt"), "ok");
}

// A directory or a link with a name Windows cannot hold is logged as any
// directory or link that could not be made: a plain line.
TEST_F(ExtractWin32, DirectoriesAndLinksWithBadNamesLogAPlainLine) {
  ArchiveBuilder b;
  b.Dir("CON")
      .Dir("d")
      .Dir("d/com1.dir")
      .Dir("d/x:y")
      .Symlink("NUL", "d")
      .Symlink("d/end.", "t")
      .Symlink("d/a|b", "t")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "mkdir out/CON: name of a device on Windows\n"
            "mkdir out/d/com1.dir: name of a device on Windows\n"
            "mkdir out/d/x:y: character not allowed in a Windows name\n"
            "symlink d out/NUL: name of a device on Windows\n"
            "symlink t out/d/end.: name ending in a dot or a space, which Windows drops\n"
            "symlink t out/d/a|b: character not allowed in a Windows name\n");
  EXPECT_EQ(listed("out"), (std::set<std::string>{"d"}));
  EXPECT_TRUE(listed("out/d").empty());
}

// Entries that look like roots on Windows stay below the destination: a
// drive or "\\?\" cannot be a name, and separators at the start are left
// out. Below the destination no path is long: every part is made relative
// to its parent's handle.
TEST_F(ExtractWin32, EntriesThatLookLikeRootsStayInside) {
  std::string deep = "long";
  for (int i = 0; i < 30; ++i) deep += "/a-rather-long-directory-name-" + std::to_string(i);
  ArchiveBuilder b;
  b.File("C:\\x\\f.txt").Stored("drive")
      .File("C:f.txt").Stored("drive-relative")
      .File("\\\\?\\C:\\x\\f.txt").Stored("verbatim")
      .File("\\\\server\\share\\f.txt").Stored("unc")
      .File("//server2/share/f.txt").Stored("unc2")
      .File("\\rooted.txt").Stored("rooted")
      .File(deep + "/f.txt").Stored("deep")
      .End();
  auto [err, log] = Extract(b.Bytes());
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(log,
            "create file err  mkdir out/C:: character not allowed in a Windows name\n"
            "create file err  open out/C:f.txt: character not allowed in a Windows name\n"
            "create file err  mkdir out/\\\\?: character not allowed in a Windows name\n");
  EXPECT_EQ(ReadFile("out/server/share/f.txt"), "unc");
  EXPECT_EQ(ReadFile("out/server2/share/f.txt"), "unc2");
  EXPECT_EQ(ReadFile("out/rooted.txt"), "rooted");
  EXPECT_EQ(listed("out"), (std::set<std::string>{"long", "rooted.txt", "server", "server2"}));
  EXPECT_FALSE(fs::exists(fs::path(Dir()).root_path() / "x" / "f.txt"));
  // Past MAX_PATH only "\\?\" reaches it, and removes it again.
  fs::path longDir("\\\\?\\" + fs::absolute("out/long").make_preferred().string());
  ASSERT_GT(longDir.native().size() + deep.size(), 1000u);
  EXPECT_EQ(readWide(fs::path(longDir.native() + fs::path(deep.substr(4) + "/f.txt").make_preferred().native())),
            "deep");
  EXPECT_TRUE(removeTree(longDir.native()));
}

// An archive made elsewhere may hold names Windows has no room for; one
// such directory costs the files below it, never the rest of the run.
TEST_F(ExtractWin32, AFileUnderAParentThatCannotExistFailsAlone) {
  ArchiveBuilder b;
  b.File("dir:stream/x").Stored("x")
      .File("2024-01-01T10:00/log.txt").Stored("log")
      .File("\xff\xfe/x").Stored("x")
      .File("after.txt").Stored("after")
      .End();
  WriteFile("a.var", b.Bytes());
  auto r = RunProgram({"extract", "a.var", "-p", "out"}, {.cwd = Dir().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logOf(r.err),
            "create file err  mkdir out/dir:stream: character not allowed in a Windows name\n"
            "create file err  mkdir out/2024-01-01T10:00: character not allowed in a Windows name\n"
            "create file err  mkdir out/\\xff\\xfe: name not valid UTF-8\n");
  EXPECT_EQ(ReadFile("out/after.txt"), "after");
  EXPECT_EQ(listed("out"), (std::set<std::string>{"after.txt"}));
}

// The destination as Windows reads it, joined to entries with either slash.
class DestinationWin32 : public ExtractWin32 {
 protected:
  void SetUp() override {
    ExtractWin32::SetUp();
    ArchiveBuilder b;
    b.Dir("d").File("d/a.txt").Stored("a").File("e\\b.txt").Stored("b").End();
    WriteFile("a.var", b.Bytes());
  }
  static fs::path Here() { return fs::current_path(); }
  // Extracts a.var with `-p dest`, started in `cwd`.
  static vx::testing::RunResult Run(const std::string& dest, const fs::path& cwd = Here()) {
    return RunProgram({"extract", (Here() / "a.var").string(), "-p", dest}, {.cwd = cwd.string()});
  }
  // Both entries arrived below `at`, and nothing was logged.
  static void ExpectExtracted(const vx::testing::RunResult& r, const fs::path& at) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(logOf(r.err), "");
    EXPECT_EQ(ReadFile((at / "d" / "a.txt").string()), "a") << at;
    EXPECT_EQ(ReadFile((at / "e" / "b.txt").string()), "b") << at;
  }
};

// "C:" is the current folder of drive C, and "C:sub" a folder in it; the
// root of the drive is "C:\".
TEST_F(DestinationWin32, ADriveAloneIsItsCurrentFolder) {
  fs::path work = Here() / "work";
  fs::create_directory(work);
  std::string drive = work.root_name().string();
  ASSERT_EQ(drive.size(), 2u) << work;
  fs::path root = work.root_path();
  // Left at the root should the drive be misread.
  struct Leftovers {
    fs::path root;
    ~Leftovers() {
      std::error_code ec;
      fs::remove(root / "d" / "a.txt", ec);
      fs::remove(root / "d", ec);
      fs::remove(root / "e" / "b.txt", ec);
      fs::remove(root / "e", ec);
    }
  } leftovers{root};
  ASSERT_FALSE(fs::exists(root / "d" / "a.txt")) << "in the way at the drive's root";
  ExpectExtracted(Run(drive, work), work);
  ExpectExtracted(Run(drive + "sub", work), work / "sub");
  EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));

  // Started on another drive, the program finds the drive's current folder
  // where a terminal keeps it: in the variable "=C:".
  DWORD drives = GetLogicalDrives();
  char other = 0;
  for (char d = 'A'; d <= 'Z' && other == 0; ++d) {
    if ((drives >> (d - 'A') & 1) && d != std::toupper(static_cast<unsigned char>(drive[0]))) other = d;
  }
  if (other == 0) return;
  fs::path away = Here() / "away";
  fs::create_directory(away);
  std::wstring var = L"=" + fs::path(drive).wstring();
  ASSERT_TRUE(SetEnvironmentVariableW(var.c_str(), away.c_str()));
  auto r = Run(drive, fs::path(std::string(1, other) + ":\\"));
  SetEnvironmentVariableW(var.c_str(), nullptr);
  ExpectExtracted(r, away);
  EXPECT_FALSE(fs::exists(root / "d" / "a.txt"));
}

// "\\?\" takes the path as it is, "/" being a character there; "\\.\"
// reads it as any path. Entries keep both slashes as separators.
TEST_F(DestinationWin32, DevicePathForms) {
  fs::path abs = fs::absolute(Here()).make_preferred();
  ExpectExtracted(Run("\\\\?\\" + (abs / "q").string()), abs / "q");
  ExpectExtracted(Run("\\\\?\\" + (abs / "q2" / "deeper").string() + "\\"), abs / "q2" / "deeper");
  ExpectExtracted(Run("\\\\.\\" + (abs / "dot").string()), abs / "dot");
  // The log shows the joined path.
  WriteFile("bad.var", ArchiveBuilder().File("x/CON").Stored("x").End().Bytes());
  std::string dest = "\\\\?\\" + (abs / "q").string();
  auto r = RunProgram({"extract", "bad.var", "-p", dest}, {.cwd = Here().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logOf(r.err), "create file err  open " + dest + "\\x/CON: name of a device on Windows\n");
}

// A share named by its server: "\\server\share\dir", and the same as
// "\\?\UNC\server\share\dir".
TEST_F(DestinationWin32, Shares) {
  fs::path folder;    // what the share holds
  std::string share;  // its name
  fs::path made;      // the share made for the test, removed after it
  if (const char* prefix = std::getenv("WINEPREFIX")) {
    // Wine reads \\server\share as dosdevices/unc/server/share in its
    // prefix, which the drive Z: reaches as "/".
    made = fs::path("Z:" + std::string(prefix)).make_preferred() / "dosdevices" / "unc" / "vxstore-test" /
           Here().filename();
    folder = made;
    fs::create_directories(folder);
    share = "\\\\vxstore-test\\" + Here().filename().string();
  } else {
    // On Windows the drive's administrative share.
    fs::path abs = fs::absolute(Here()).make_preferred();
    folder = abs;
    share = "\\\\localhost\\" + abs.root_name().string().substr(0, 1) + "$\\" + abs.relative_path().string();
  }
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      if (p.empty()) return;
      fs::remove_all(p, ec);
      fs::remove(p.parent_path(), ec);  // the server, once no share is left
    }
  } remove{made};
  if (!fs::is_directory(share)) {
    SKIP_OUTSIDE_CI("no share " << share);
  }
  ExpectExtracted(Run(share + "\\unc"), folder / "unc");
  ExpectExtracted(Run(share + "/slash"), folder / "slash");
  ExpectExtracted(Run("\\\\?\\UNC\\" + share.substr(2) + "\\verbatim"), folder / "verbatim");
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
