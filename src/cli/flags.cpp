/*
 * Reads a command's words against a set of flags in two stages. ScanFlags sorts the words into
 * flag uses and positional indices, changing no flag and only marking what is wrong; Parse then
 * walks the uses in order, turns those marks into errors and stores values through set. Values are
 * held as text, and the getters and Usages read the same list of flags. A flag has to be added
 * before the words are scanned, or it reads as unknown.
 */
#include "cli/flags.h"

#include <algorithm>

#include "base/utf8.h"
#include "cli/quote.h"

namespace vx::cli {

std::string Flag::Display() const {
  if (Shorthand.empty()) return "--" + Name;
  return "-" + Shorthand + ", --" + Name;
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// ScanFlags steps through a group by this length, so a non-empty input must never give 0: a byte
// that Decode rejects counts as 1.
size_t CharLen(std::string_view s) {
  if (s.empty()) return 0;
  size_t len = utf8::Decode(s).len;
  return len == 0 ? 1 : len;
}

Flag& FlagSet::AddBool(std::string name, std::string shorthand, bool def, std::string usage) {
  std::string v = def ? "true" : "false";
  // Growing a deque at its end moves no element, which keeps references returned earlier valid.
  return flags_.emplace_back(Flag{.Name = std::move(name),
                                  .Shorthand = std::move(shorthand),
                                  .Type = FlagType::Bool,
                                  .Default = v,
                                  .Usage = std::move(usage),
                                  .Value = v});
}

Flag& FlagSet::AddString(std::string name, std::string shorthand, std::string def, std::string usage) {
  return flags_.emplace_back(Flag{.Name = std::move(name),
                                  .Shorthand = std::move(shorthand),
                                  .Type = FlagType::String,
                                  .Default = def,
                                  .Usage = std::move(usage),
                                  .Value = def});
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.Name == name) return &f;
  }
  return nullptr;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  return const_cast<FlagSet*>(this)->Lookup(name);
}

Flag* FlagSet::LookupShorthand(std::string_view letter) {
  // Flags without a shorthand store an empty one, so an empty letter would otherwise find the
  // first of them.
  if (letter.empty()) return nullptr;
  for (Flag& f : flags_) {
    if (f.Shorthand == letter) return &f;
  }
  return nullptr;
}

const Flag* FlagSet::LookupShorthand(std::string_view letter) const {
  return const_cast<FlagSet*>(this)->LookupShorthand(letter);
}

// A boolean is stored in one of two spellings whatever was written: "T" becomes "true", the text
// GetBool compares with. A value that does not parse leaves both Value and Changed as they were.
Error FlagSet::set(Flag& f, std::string_view value) {
  if (f.Type == FlagType::Bool) {
    auto b = ParseBool(value);
    if (!b) {
      return Error::New("invalid argument " + Quote(value) + " for " + Quote(f.Display()) +
                        " flag: parsing " + Quote(value) + ": not a boolean");
    }
    f.Value = *b ? "true" : "false";
  } else {
    f.Value = value;
  }
  f.Changed = true;
  return {};
}

FlagScan ScanFlags(const FlagSet& flags, const std::vector<std::string>& words) {
  FlagScan scan;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    if (scan.dashDash != std::string::npos || w.size() < 2 || w[0] != '-') {
      scan.args.push_back(i);
      continue;
    }
    if (w == "--") {
      scan.dashDash = i;
      continue;
    }
    bool hasNext = i + 1 < words.size();
    // Takes the value from the next word, if there is one.
    auto takeNext = [&](FlagUse& u) {
      u.value = hasNext ? FlagUse::Value::Next : FlagUse::Value::Missing;
      // Moving i on keeps the loop from reading the value as a word of its own, even when it
      // starts with a dash: after a string flag --path, a following "--" is its value and dashDash
      // stays unset.
      if (hasNext) u.text = words[++i];
    };
    auto join = [&](FlagUse& u, size_t at, bool afterEquals) {
      u.value = FlagUse::Value::Joined;
      u.text = w.substr(at);
      u.valueAt = at;
      u.afterEquals = afterEquals;
    };
    if (w[1] == '-') {
      FlagUse u{.word = i};
      std::string_view body = w.substr(2);
      size_t eq = body.find('=');
      u.name = body.substr(0, eq);
      // The body has at least one character here, since a plain "--" was handled above.
      u.badSyntax = body[0] == '-' || body[0] == '=';
      if (!u.badSyntax) u.flag = flags.Lookup(u.name);
      if (eq != std::string_view::npos) {
        // For "--path=dir", eq is 4 within the body, so the value starts at byte 7 of the whole
        // word.
        join(u, 2 + eq + 1, true);
      } else if (u.flag == nullptr || u.flag->Type != FlagType::Bool) {
        takeNext(u);
      }
      scan.flags.push_back(u);
      continue;
    }
    // With h a boolean and p a string flag, "-hpdir" yields h without a value and then p with
    // "dir" joined at byte 3, which ends the group. An unknown letter takes the rest in the same
    // way.
    for (size_t at = 1; at < w.size();) {
      FlagUse u{.word = i, .shorthand = true};
      u.group = w.substr(at);
      u.name = u.group.substr(0, CharLen(u.group));
      u.flag = flags.LookupShorthand(u.name);
      at += u.name.size();
      bool boolean = u.flag != nullptr && u.flag->Type == FlagType::Bool;
      // Tested before the boolean case, so "-h=false" gives h the value "false" instead of reading
      // "=" as the next letter.
      if (at < w.size() && w[at] == '=') {
        join(u, at + 1, true);
      } else if (boolean) {
        scan.flags.push_back(u);
        continue;
      } else if (at < w.size()) {
        join(u, at, false);
      } else {
        takeNext(u);
      }
      scan.flags.push_back(u);
      break;
    }
  }
  return scan;
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  auto fail = [](std::string msg) { return Result<std::vector<std::string>>{{}, Error::New(std::move(msg))}; };
  FlagScan scan = ScanFlags(*this, words);
  for (const FlagUse& u : scan.flags) {
    std::string written = u.shorthand ? QuoteChar(u.name) + " in -" + std::string(u.group) : "--" + std::string(u.name);
    // Checked before the unknown flag, because a use with bad syntax is never looked up and has a
    // null flag too.
    if (u.badSyntax) return fail("bad flag syntax: " + words[u.word]);
    if (u.flag == nullptr) {
      return fail(u.shorthand ? "unknown shorthand flag: " + written : "unknown flag: " + written);
    }
    if (u.value == FlagUse::Value::Missing) return fail("flag needs an argument: " + written);
    // The scan found the flag in this very set.
    Flag& f = const_cast<Flag&>(*u.flag);
    // Only a boolean can still be without a value here, and written alone it means true. A flag
    // given twice keeps the later value.
    if (Error err = set(f, u.value == FlagUse::Value::None ? "true" : u.text)) return {{}, err};
  }
  std::vector<std::string> args;
  for (size_t i : scan.args) args.push_back(words[i]);
  return {std::move(args), {}};
}

Result<std::string> FlagSet::GetString(std::string_view name) const {
  const Flag* f = Lookup(name);
  if (f == nullptr || f->Type != FlagType::String) {
    return {{}, Error::New("no string flag named " + std::string(name))};
  }
  return {f->Value, {}};
}

Result<bool> FlagSet::GetBool(std::string_view name) const {
  const Flag* f = Lookup(name);
  if (f == nullptr || f->Type != FlagType::Bool) {
    return {false, Error::New("no boolean flag named " + std::string(name))};
  }
  return {f->Value == "true", {}};
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const Flag& f) { return !f.Hidden; });
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> visible;
  for (const Flag& f : flags_) {
    if (!f.Hidden) visible.push_back(&f);
  }
  std::sort(visible.begin(), visible.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });

  std::vector<std::string> left;
  size_t widest = 0;
  for (const Flag* f : visible) {
    std::string l = f->Shorthand.empty() ? "      --" + f->Name : "  -" + f->Shorthand + ", --" + f->Name;
    if (f->Type != FlagType::Bool) l += " string";
    widest = std::max(widest, l.size());
    left.push_back(std::move(l));
  }
  std::string out;
  for (size_t i = 0; i < visible.size(); ++i) {
    out += left[i];
    // With left parts of 19 and 12 bytes, "  -p, --path string" and "  -h, --help", the padding is
    // 3 and 10, so both descriptions start after 22 characters.
    out.append(widest - left[i].size() + 3, ' ');
    out += visible[i]->Usage;
    if (visible[i]->Type == FlagType::String && !visible[i]->Default.empty()) {
      out += " (default " + Quote(visible[i]->Default) + ")";
    }
    out += '\n';
  }
  return out;
}

}  // namespace vx::cli
