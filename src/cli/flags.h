// Flag sets: boolean and string flags with long names and optional
// one-letter shorthands, parsed out of a command's words.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vx::cli {

enum class FlagType { Bool, String };

// What a shell offers for a word being completed, besides any candidates.
enum class Directive { Words, Files, Dirs };

struct Flag {
  std::string Name{};
  std::string Shorthand{};  // one character, or empty
  FlagType Type = FlagType::String;
  std::string Default{};
  std::string Usage{};
  bool Hidden = false;
  std::string Value{};  // current value as text
  bool Changed = false;
  Directive Complete = Directive::Files;  // what completes the value

  // "-p, --path", or "--name" without a shorthand.
  std::string Display() const;
};

// "1", "t", "T", "TRUE", "true", "True" and the same forms of false.
std::optional<bool> ParseBool(std::string_view s);

class FlagSet {
 public:
  // References stay valid for the life of the set.
  Flag& AddBool(std::string name, std::string shorthand, bool def, std::string usage);
  Flag& AddString(std::string name, std::string shorthand, std::string def, std::string usage);

  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view letter);

  // Sets the flags named in `words` and returns the words that are not flags
  // or flag values, in order. Stops at the first error; flags set before it
  // keep their new values.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& words);

  // The value of a flag of the given type; an error when there is none.
  Result<std::string> GetString(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;

  bool HasVisible() const;
  // One line per visible flag, sorted by name, descriptions aligned three
  // columns past the longest left part; every line ends with a newline.
  std::string Usages() const;

  const std::deque<Flag>& All() const { return flags_; }

 private:
  Error set(Flag& f, std::string_view value);
  std::deque<Flag> flags_;
};

// Length in bytes of the character at the front of s: a UTF-8 code point, or
// a single byte where s is not valid UTF-8.
size_t CharLen(std::string_view s);

}  // namespace vx::cli
