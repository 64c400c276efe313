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
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NameAllowed(c.name), c.ok) << c.name;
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
