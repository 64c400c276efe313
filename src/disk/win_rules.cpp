#include "disk/win_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vx::varchive::winrules {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameLetters(std::string_view a, std::string_view upperB) {
  return a.size() == upperB.size() && std::equal(a.begin(), a.end(), upperB.begin(),
                                                 [](char x, char y) { return upper(x) == y; });
}

// The part before the first dot, less the spaces before that dot: what
// Windows compares with the names of its devices.
bool isDeviceName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (sameLetters(base, d)) return true;
  }
  if (base.size() < 4 || !(sameLetters(base.substr(0, 3), "COM") || sameLetters(base.substr(0, 3), "LPT"))) {
    return false;
  }
  std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  // Superscript one, two and three, which Windows counts as digits there.
  return digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xc2 && b <= 0xdf) {
      n = 1;
      cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      n = 2;
      cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3f);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

NameProblem ProblemOf(std::string_view name) {
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return NameProblem::Character;
    switch (c) {
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
      case '/':
      case '\\':
        return NameProblem::Character;
      default:
        break;
    }
  }
  if (!validUtf8(name)) return NameProblem::NotUtf8;
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return NameProblem::Trailing;
  if (isDeviceName(name)) return NameProblem::Device;
  return NameProblem::None;
}

bool NameAllowed(std::string_view name) { return !name.empty() && ProblemOf(name) == NameProblem::None; }

namespace {

// Where the component that starts at `i` ends, and the separator after it.
size_t afterPart(std::string_view path, size_t i, bool (*sep)(char)) {
  while (i < path.size() && !sep(path[i])) ++i;
  return i < path.size() ? i + 1 : i;
}

bool backslash(char c) { return c == '\\'; }

bool isDrive(std::string_view s) {
  return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

// "\\?\" takes the rest as it is, "/" included; "\\.\" and "//?/" are
// read as other paths are.
bool verbatim(std::string_view path) { return path.substr(0, 4) == "\\\\?\\"; }

}  // namespace

size_t RootEnd(std::string_view path) {
  auto sep = IsSeparator;
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
      if (verbatim(path)) sep = backslash;
      std::string_view rest = path.substr(4);
      if (rest.size() >= 4 && upper(rest[0]) == 'U' && upper(rest[1]) == 'N' && upper(rest[2]) == 'C' &&
          sep(rest[3])) {
        return afterPart(path, afterPart(path, 8, sep), sep);
      }
      if (isDrive(rest)) return rest.size() > 2 && sep(rest[2]) ? 7 : 6;
      return afterPart(path, 4, sep);
    }
    return afterPart(path, afterPart(path, 2, sep), sep);
  }
  if (isDrive(path)) return path.size() > 2 && sep(path[2]) ? 3 : 2;
  return !path.empty() && sep(path[0]) ? 1 : 0;
}

std::string JoinPrefix(std::string_view dest) {
  if (dest.empty()) return "./";
  bool isSep = verbatim(dest) ? dest.back() == '\\' : IsSeparator(dest.back());
  if (isSep || (dest.size() == 2 && isDrive(dest))) return std::string(dest);
  std::string prefix(dest);
  prefix += verbatim(dest) ? '\\' : '/';
  return prefix;
}

size_t DestLength(std::string_view prefix) {
  auto sep = verbatim(prefix) ? backslash : IsSeparator;
  size_t n = prefix.size();
  while (n > 0 && !sep(prefix[n - 1])) --n;
  return std::max(n, RootEnd(prefix));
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
