// The Windows rules of extraction as pure decisions: what wine cannot show
// (symbolic links, read-only files for an administrator) is checked here,
// on every platform.
#include "disk/win_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vx::varchive::winrules {
namespace {

TEST(WinRules, BothSlashesSeparateAndNothingElse) {
  EXPECT_TRUE(IsSeparator('/'));
  EXPECT_TRUE(IsSeparator('\\'));
  for (char c : std::string(":.|a \0", 6)) EXPECT_FALSE(IsSeparator(c)) << int(c);
}

TEST(WinRules, NamesThatAreNoPlainEntryAreRefused) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"a.txt", true},          {"..x", true},       {"\xc3\xbc.txt", true}, {"with space", true},
      {"file:stream", false},   {"C:", false},       {"a*", false},          {"a?", false},
      {"\"q\"", false},         {"<a>", false},      {"a|b", false},         {std::string("a\x01", 2), false},
      {"", false},              {"nul.txt", false},  {"end.", false},        {"\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NameAllowed(c.name), c.ok) << c.name;
}

// Devices in any case, with any extension and the superscript digits;
// what only looks like one is a plain name.
TEST(WinRules, WhyANameCannotBeHeld) {
  using P = NameProblem;
  struct Case {
    std::string name;
    P want;
  } cases[] = {
      {"a.txt", P::None},
      {"CONSOLE", P::None},
      {"COM10", P::None},
      {"LPT", P::None},
      {"xCON", P::None},
      {".nul", P::None},
      {"COM\xc2\xb4", P::None},  // an acute accent, no digit
      {"\xc3\xbc\xe6\x97\xa5", P::None},
      {"CON", P::Device},
      {"con", P::Device},
      {"Nul.txt", P::Device},
      {"nul.tar.gz", P::Device},
      {"NUL .txt", P::Device},
      {"aux", P::Device},
      {"PRN.log", P::Device},
      {"COM0", P::Device},
      {"com9.bin", P::Device},
      {"LPT1.log", P::Device},
      {"lPt0", P::Device},
      {"COM\xc2\xb9", P::Device},         // ¹
      {"lpt\xc2\xb2.txt", P::Device},     // ²
      {"Com\xc2\xb3", P::Device},         // ³
      {"CONIN$", P::Device},
      {"conout$.txt", P::Device},
      {"name.", P::Trailing},
      {"name ", P::Trailing},
      {"CON.", P::Trailing},
      {"...", P::Trailing},
      {"a:b", P::Character},
      {"2024-01-01T10:00", P::Character},
      {"a*", P::Character},
      {"a?", P::Character},
      {"\"q\"", P::Character},
      {"<a>", P::Character},
      {"a|b", P::Character},
      {std::string("a\0b", 3), P::Character},
      {"tab\there", P::Character},
      {"\xff", P::NotUtf8},
      {"a\xc3", P::NotUtf8},              // cut short
      {"\xc0\xaf", P::NotUtf8},           // overlong
      {"\xed\xa0\x80", P::NotUtf8},       // a surrogate
      {"\xf4\x90\x80\x80", P::NotUtf8},   // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(ProblemOf(c.name), c.want) << c.name;
}

// The root is what no mkdir can make; a drive letter alone is that drive's
// current folder.
TEST(WinRules, RootsOfDestinations) {
  struct Case {
    std::string path;
    size_t want;
  } cases[] = {
      {"out", 0},
      {"out\\x", 0},
      {"\\out", 1},
      {"/out", 1},
      {"C:", 2},
      {"c:sub\\x", 2},
      {"C:\\", 3},
      {"C:/out", 3},
      {"\\\\server\\share", 14},
      {"\\\\server\\share\\out", 15},
      {"//server/share/out", 15},
      {"\\\\?\\C:", 6},
      {"\\\\?\\C:\\out", 7},
      {"\\\\?\\UNC\\server\\share\\out", 21},
      {"\\\\?\\unc\\server\\share", 20},
      {"\\\\.\\C:\\out", 7},
      {"\\\\.\\PhysicalDrive0", 18},
      {"\\\\?\\Volume{1}\\out", 14},
      {"\\\\?\\C:/out", 6},  // "/" is a character of the name there
  };
  for (const auto& c : cases) EXPECT_EQ(RootEnd(c.path), c.want) << c.path;
}

TEST(WinRules, DestinationsJoinByTheirOwnRules) {
  struct Case {
    std::string dest, prefix;
    size_t opened;  // how much of the prefix is the directory to open
  } cases[] = {
      {"", "./", 2},
      {"out", "out/", 4},
      {"out\\", "out\\", 4},
      {"C:", "C:", 2},  // that drive's current folder, not its root
      {"c:", "c:", 2},
      {"C:sub", "C:sub/", 6},
      {"C:\\", "C:\\", 3},
      {"\\\\?\\C:\\x\\out", "\\\\?\\C:\\x\\out\\", 13},
      {"\\\\?\\C:\\x\\out\\", "\\\\?\\C:\\x\\out\\", 13},
      {"\\\\?\\C:", "\\\\?\\C:\\", 7},
      {"\\\\.\\C:\\out", "\\\\.\\C:\\out/", 11},
      {"\\\\server\\share", "\\\\server\\share/", 15},
      {"\\\\?\\UNC\\server\\share\\d", "\\\\?\\UNC\\server\\share\\d\\", 23},
  };
  for (const auto& c : cases) {
    std::string prefix = JoinPrefix(c.dest);
    EXPECT_EQ(prefix, c.prefix) << c.dest;
    EXPECT_EQ(DestLength(prefix), c.opened) << c.dest;
  }
  // Text after the last separator starts the entry's first part, but a
  // drive's letter stays with the destination.
  EXPECT_EQ(DestLength("out/pre"), 4u);
  EXPECT_EQ(DestLength("C:pre"), 2u);
}

TEST(WinRules, LinkTargetsGetBackslashes) {
  EXPECT_EQ(LinkTarget("docs/poem.txt"), "docs\\poem.txt");
  EXPECT_EQ(LinkTarget("../up/../x/"), "..\\up\\..\\x\\");
  EXPECT_EQ(LinkTarget("/abs"), "\\abs");
  EXPECT_EQ(LinkTarget("already\\win"), "already\\win");
  EXPECT_EQ(LinkTarget(""), "");
}

TEST(WinRules, RelativeTargetsCountFromTheLinksDirectory) {
  struct Case {
    std::string dir, target, want;
  } cases[] = {
      {"C:\\out\\sample", "docs\\poem.txt", "C:\\out\\sample\\docs\\poem.txt"},
      {"C:\\out\\sample\\", "..\\x", "C:\\out\\sample\\..\\x"},
      {"C:\\out", "\\rooted", "\\rooted"},
      {"C:\\out", "D:\\elsewhere", "D:\\elsewhere"},
      {"C:\\out", "D:drive-relative", "D:drive-relative"},
      {"\\\\server\\share\\d", "f", "\\\\server\\share\\d\\f"},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetLocation(c.dir, c.target), c.want) << c.dir << " + " << c.target;
}

TEST(WinRules, ADirectoryTargetMakesADirectoryLink) {
  EXPECT_EQ(LinkFlags(true), kLinkDirectory | kLinkUnprivileged);
  EXPECT_EQ(LinkFlags(false), kLinkUnprivileged);
}

TEST(WinRules, OnlyTheOwnerWriteBitDecidesReadOnly) {
  constexpr uint32_t kArchive = 0x20, kHidden = 0x2;
  struct Case {
    uint32_t attrs, perm, want;
  } cases[] = {
      {kAttrNormal, 0644, kAttrNormal},
      {kAttrNormal, 0444, kAttrReadOnly},
      {kAttrNormal, 0577, kAttrReadOnly},             // all but owner-write
      {kAttrNormal, 0200, kAttrNormal},               // owner-write alone
      {kAttrReadOnly, 0600, kAttrNormal},             // the mark goes again
      {kAttrReadOnly, 04755, kAttrNormal},            // set-user-id means nothing
      {kArchive, 0400, kArchive | kAttrReadOnly},     // other attributes stay
      {kArchive | kAttrReadOnly, 0644, kArchive},
      {kHidden | kAttrReadOnly, 0, kHidden | kAttrReadOnly},
  };
  for (const auto& c : cases) EXPECT_EQ(AttributesFor(c.attrs, c.perm), c.want) << std::oct << c.perm;
}

TEST(WinRules, UnixSecondsBecomeFileTimes) {
  constexpr int64_t k1970 = 116444736000000000;  // 1970-01-01 in 100 ns after 1601
  EXPECT_EQ(FileTimeOf(0), k1970);
  EXPECT_EQ(FileTimeOf(1700000000), k1970 + int64_t{1700000000} * 10000000);
  EXPECT_EQ(FileTimeOf(-1), k1970 - 10000000);
  EXPECT_EQ(FileTimeOf(-11644473599), 10000000);  // one second after 1601
  EXPECT_EQ(FileTimeOf(-11644473600), 1);         // 1601 itself would mean "unchanged"
  EXPECT_EQ(FileTimeOf(INT64_MIN), 1);
  EXPECT_EQ(FileTimeOf(INT64_MAX), INT64_MAX);
  EXPECT_EQ(FileTimeOf(922337203685 - 11644473600), INT64_MAX - 4775807);  // the last whole second
  EXPECT_EQ(FileTimeOf(922337203686 - 11644473600), INT64_MAX);
}

}  // namespace
}  // namespace vx::varchive::winrules
