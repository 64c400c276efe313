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
// Called with the command as the run sees it (a copy of the record that
// holds the flags' values) and the positional arguments (flags removed). An
// action that fails ends the process itself.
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
  // The help command: listed with its siblings, but never suggested, and
  // not enough on its own to make a list of commands.
  bool HelpCommand = false;

  // Managed by the tree; left at their defaults in a record.
  FlagSet flags{};
  std::vector<Command*> commands{};
  Command* parent = nullptr;
  size_t commandsMaxNameLen = 0;

  // Tree.
  void AddCommand(Command& sub);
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

  // Adds the boolean flag help/h unless the command has one. A run adds it
  // to its copy of the record, never to the record: finding the command
  // must not know it.
  void InitDefaultHelpFlag();
  std::string UseLine() const;
  std::string UsageString() const;
  std::string HelpString() const;

  // Resolution from this command: the command selected by the words, the
  // word that selected it (empty when it is this command), and the words
  // left once the command names are removed. At the root, a word that names
  // no subcommand is an error (with suggestions); the command where
  // resolution stopped is still given. Nothing in the tree changes.
  struct Found {
    Command* cmd;
    std::string calledAs;
    std::vector<std::string> words;
    Error err;
  };
  Found Find(const std::vector<std::string>& words);

 private:
  const Command* root() const;
};

// Runs a tree of records. For as long as it lives it adds the built-in
// commands to the root (help, then completion with its shell subcommands)
// and holds the writers for help and messages. The hidden completion
// request it keeps out of the tree: that command exists only for a command
// line that names it.
//
// The records are never changed by a run: each run works on a copy of the
// command it resolves, which gets the help flag and the flags' values from
// the command line, and which the action receives. So Execute may be
// called again, with the same result as on a new tree.
class Program {
 public:
  // Help goes to standard output, messages to standard error. The root's
  // own subcommands must be added already, as the built-in ones follow them.
  explicit Program(Command& root);
  // The same with other writers, which must outlive the program.
  Program(Command& root, Writer& out, Writer& err);
  // Takes the built-in commands out of the tree again.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the tree on the words of the command line (program name excluded).
  // Everything is printed before it returns; an error means the command line
  // was rejected.
  Error Execute(const std::vector<std::string>& words);

 private:
  class StderrWriter : public Writer {
   public:
    Error Write(std::string_view bytes) override { return WriteStderr(bytes); }
  };

  void addBuiltins();
  Command::Found resolve(const std::vector<std::string>& words);
  Error run(const Command& record, const std::vector<std::string>& words);

  Command& root_;
  StderrWriter stderrWriter_{};
  Writer& out_;
  Writer& err_;
  std::vector<std::unique_ptr<Command>> builtins_{};  // in the tree
  std::vector<std::unique_ptr<Command>> requests_{};  // out of it
  size_t ownNamesMaxLen_ = 0;                         // the root's, before the built-in commands
};

// Subcommand names that the typed word may have meant, as the tail of an
// unknown-command error ("\n\nDid you mean this?\n\tNAME\n"), or empty.
std::string SuggestionText(const Command& root, std::string_view typed);

// Edit distance (insertions, deletions, substitutions) between two byte strings.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace vx::cli
