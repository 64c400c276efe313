#include "disk/win_rules.h"

#include <limits>

namespace vx::varchive::winrules {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool NameAllowed(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return false;
    switch (c) {
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return false;
      default:
        break;
    }
  }
  return !name.empty();
}

std::string LinkTarget(std::string_view stored) {
  std::string t(stored);
  for (char& c : t) {
    if (c == '/') c = '\\';
  }
  return t;
}

std::string TargetLocation(std::string_view linkDir, std::string_view target) {
  bool rooted = (!target.empty() && IsSeparator(target[0])) || (target.size() >= 2 && target[1] == ':');
  if (rooted) return std::string(target);
  std::string at(linkDir);
  if (!at.empty() && !IsSeparator(at.back())) at += '\\';
  at += target;
  return at;
}

uint32_t LinkFlags(bool targetIsDir) { return kLinkUnprivileged | (targetIsDir ? kLinkDirectory : 0); }

uint32_t AttributesFor(uint32_t attrs, uint32_t perm) {
  attrs &= ~kAttrNormal;  // valid only alone
  if (perm & 0200) {
    attrs &= ~kAttrReadOnly;
  } else {
    attrs |= kAttrReadOnly;
  }
  return attrs == 0 ? kAttrNormal : attrs;
}

int64_t FileTimeOf(int64_t seconds) {
  constexpr int64_t kEpochDiff = 11644473600;  // seconds from 1601 to 1970
  constexpr int64_t kUnit = 10000000;          // 100 ns units per second
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (seconds <= -kEpochDiff) return 1;
  if (seconds > kMax / kUnit - kEpochDiff) return kMax;
  return (seconds + kEpochDiff) * kUnit;
}

}  // namespace vx::varchive::winrules
