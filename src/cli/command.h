// A generic command tree: records for commands, how the words of a command
// line select a command, its flags and its positional arguments, and the
// help, usage and error texts, all generated from the records.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/flags.h"

namespace vx::cli {

struct Command;

// Checks the positional arguments; an error rejects them.
using ArgRule = std::function<Error(const Command&, const std::vector<std::string>&)>;
// Called with the positional arguments (flags removed). An action that fails
// ends the process itself.
using Action = std::function<void(Command&, const std::vector<std::string>&)>;

// A completion candidate and what the shell should offer besides.
struct Candidate {
  std::string Value{};
  std::string Description{};
};
struct Completions {
  std::vector<Candidate> Candidates{};
  Directive Next = Directive::Words;
  // For Files and Dirs: the start of the word under the cursor that the
  // names complete after (a flag that the value is joined to), or empty.
  std::string Prefix{};
};
// Completes a positional argument: `args` are those before the word being
// completed, `toComplete` that word so far.
using Completer =
    std::function<Completions(Command&, const std::vector<std::string>& args, const std::string& toComplete)>;

// "requires at least N arg(s), only received M".
ArgRule MinimumNArgs(int n);
// Any word is "unknown command WORD for PATH".
ArgRule NoArgs();

struct Command {
  // The name, optionally followed by a space and more words for the usage line.
  std::string Use{};
  std::string Short{};
  std::string Long{};
  ArgRule Args{};
  Action Run{};
  std::vector<std::string> Aliases{};
  // Never listed or suggested, but can be run.
  bool Hidden = false;
  // Keeps " [flags]" out of the usage line.
  bool DisableFlagsInUseLine = false;
  // Every word after the command's name is a positional argument.
  bool DisableFlagParsing = false;
  // Completes positional arguments; without it only subcommands are offered.
  Completer Complete{};

  // Managed by the tree; left at their defaults in a record.
  FlagSet flags{};
  std::vector<Command*> commands{};
  Command* parent = nullptr;
  size_t commandsMaxNameLen = 0;
  std::string calledAs{};  // the word that selected this command, if any
  Writer* out = nullptr;   // root only: help output (standard output if null)
  Writer* err = nullptr;   // root only: messages (standard error if null)
  Command* helpCommand = nullptr;                 // root only
  std::vector<std::unique_ptr<Command>> owned{};  // root only: built-in commands

  // Tree.
  void AddCommand(Command& sub);
  void RemoveCommand(Command& sub);
  Command& Root();
  FlagSet& Flags() { return flags; }

  // The usage text up to its first space.
  std::string Name() const;
  // The parent's path, a space and the name; the root's path is its name.
  std::string CommandPath() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  bool HasSubCommands() const { return !commands.empty(); }
  // Neither hidden nor the help command, and runnable or with an available
  // subcommand of its own.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // Adds the boolean flag help/h unless the command has one.
  void InitDefaultHelpFlag();
  std::string UseLine() const;
  std::string UsageString() const;
  std::string HelpString() const;

  Writer& Out();
  Writer& Err();

  // Resolution from this command: the command selected by the words, and the
  // words left once the command names are removed. At the root, a word that
  // names no subcommand is an error (with suggestions); the command where
  // resolution stopped is still given.
  struct Found {
    Command* cmd;
    std::vector<std::string> words;
    Error err;
  };
  Found Find(const std::vector<std::string>& words);

  // Runs the tree, from the root, on the words of the command line (program
  // name excluded). Everything is printed before it returns; an error means
  // the command line was rejected.
  Error Execute(const std::vector<std::string>& words);

 private:
  const Command* root() const;
  Error runResolved(const std::vector<std::string>& words);
};

// Subcommand names that the typed word may have meant, as the tail of an
// unknown-command error ("\n\nDid you mean this?\n\tNAME\n"), or empty.
std::string SuggestionText(const Command& root, std::string_view typed);

// Edit distance (insertions, deletions, substitutions) between two byte strings.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace vx::cli
