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
  const Flag* LookupShorthand(std::string_view letter) const;

  // Sets the flags named in `words` and returns the words that are not flags
  // or flag values, in order (see ScanFlags). Stops at the first error; flags
  // set before it keep their new values.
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

// One flag as written on a command line: a long flag, or one letter of a
// group of shorthands.
struct FlagUse {
  // Where the flag's value is.
  enum class Value {
    None,     // a boolean given alone
    Joined,   // in the flag's own word, after "=" or after the letter
    Next,     // the next word, which is then no word of its own
    Missing,  // wanted, but the flag's word is the last one
  };
  size_t word = 0;             // index of the flag's word
  bool shorthand = false;
  std::string_view name{};     // the long name, or the letter
  std::string_view group{};    // a shorthand's group from its letter on
  const Flag* flag = nullptr;  // null when the set does not know it
  bool badSyntax = false;      // "---x", "--=x"
  Value value = Value::None;
  std::string_view text{};   // the value, when Joined or Next
  size_t valueAt = 0;        // Joined: where the value starts in the word
  bool afterEquals = false;  // Joined: "=" introduced the value
};

// How words read against a flag set. Parsing, finding a command among the
// words and completing them all read words through this one function, so
// that they agree on which word is a flag's value.
//
// A word that begins with "-" (but is no lone "-") is a flag, or a group of
// shorthands: booleans may be stacked (-hx), and a flag with a value takes
// the rest of the group, or the next word. "--" makes every later word
// positional. A flag that the set does not know is taken to want a value,
// as it may be the flag of a command found further on: parsing rejects it,
// finding the command and completion step over it and its value. Views in
// the result point into `words`.
struct FlagScan {
  std::vector<FlagUse> flags{};         // in the order written
  std::vector<size_t> args{};           // indices of the positional words, in order
  size_t dashDash = std::string::npos;  // index of the first "--"
};
FlagScan ScanFlags(const FlagSet& flags, const std::vector<std::string>& words);

}  // namespace vx::cli
