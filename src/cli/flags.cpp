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

size_t CharLen(std::string_view s) {
  if (s.empty()) return 0;
  size_t len = utf8::Decode(s).len;
  return len == 0 ? 1 : len;
}

Flag& FlagSet::AddBool(std::string name, std::string shorthand, bool def, std::string usage) {
  std::string v = def ? "true" : "false";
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
  if (letter.empty()) return nullptr;
  for (Flag& f : flags_) {
    if (f.Shorthand == letter) return &f;
  }
  return nullptr;
}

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

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  std::vector<std::string> args;
  auto fail = [](std::string msg) { return Result<std::vector<std::string>>{{}, Error::New(std::move(msg))}; };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    if (w.size() < 2 || w[0] != '-') {
      args.push_back(w);
      continue;
    }
    bool hasNext = i + 1 < words.size();
    if (w[1] == '-') {
      std::string_view body = std::string_view(w).substr(2);
      if (body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + w);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = Lookup(name);
      if (f == nullptr) return fail("unknown flag: --" + std::string(name));
      Error err;
      if (eq != std::string_view::npos) {
        err = set(*f, body.substr(eq + 1));
      } else if (f->Type == FlagType::Bool) {
        err = set(*f, "true");
      } else if (hasNext) {
        err = set(*f, words[++i]);
      } else {
        return fail("flag needs an argument: --" + std::string(name));
      }
      if (err) return {{}, err};
      continue;
    }
    // A group of shorthands: booleans may be stacked (-hx); a flag with a
    // value takes the rest of the group, or the next word.
    std::string_view group = std::string_view(w).substr(1);
    while (!group.empty()) {
      std::string_view letter = group.substr(0, CharLen(group));
      Flag* f = LookupShorthand(letter);
      if (f == nullptr) {
        return fail("unknown shorthand flag: " + QuoteChar(letter) + " in -" + std::string(group));
      }
      std::string_view after = group.substr(letter.size());
      Error err;
      if (!after.empty() && after[0] == '=') {
        err = set(*f, after.substr(1));
        after = {};
      } else if (f->Type == FlagType::Bool) {
        err = set(*f, "true");
      } else if (!after.empty()) {
        err = set(*f, after);
        after = {};
      } else if (hasNext) {
        err = set(*f, words[++i]);
      } else {
        return fail("flag needs an argument: " + QuoteChar(letter) + " in -" + std::string(group));
      }
      if (err) return {{}, err};
      group = after;
    }
  }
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
