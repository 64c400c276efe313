/*
 * Selects a command from the words of a command line, generates its usage and help texts, and runs
 * it. Execute resolves the words by descending from the root one name at a time; run then copies
 * the selected record, parses flags into the copy, checks the arguments and calls the action.
 * Records point to each other without owning each other, so each must stay in place while it is
 * linked. Program links its built-in records on construction and unlinks them from the root on
 * destruction.
 */
#include "cli/command.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"
#include "cli/builtin.h"
#include "cli/desktop.h"
#include "cli/quote.h"

namespace vx::cli {

namespace {

std::string trimRight(std::string s) {
  while (!s.empty() && std::string_view(" \t\n\r\v\f").find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// Lower-cases one code point at a time, for comparison only. Bytes that do not decode are copied
// one by one, which also keeps the loop moving.
std::string lower(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto [cp, len] = utf8::Decode(s);
    if (len == 0) {
      out += s[0];
      s.remove_prefix(1);
      continue;
    }
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    s.remove_prefix(len);
  }
  return out;
}

// Index of the first word that can name a subcommand of `c`: a positional
// word, as `c`'s own flags read the words, before any "--" and neither empty
// nor a lone "-".
size_t commandWord(const Command& c, const std::vector<std::string>& words) {
  FlagScan scan = ScanFlags(c.flags, words);
  for (size_t i : scan.args) {
    // Without a `--`, dashDash is npos, which no index exceeds, so the loop then looks at all
    // positional words.
    if (i > scan.dashDash) break;
    if (!words[i].empty() && words[i] != "-") return i;
  }
  return std::string::npos;
}

// The first match in tree order wins, so an alias of an earlier command hides the same name on a
// later one. Hidden commands match too.
Command* findSub(Command& c, const std::string& word) {
  for (Command* sub : c.commands) {
    if (sub->Name() == word) return sub;
    if (std::find(sub->Aliases.begin(), sub->Aliases.end(), word) != sub->Aliases.end()) return sub;
  }
  return nullptr;
}

}  // namespace

ArgRule MinimumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Error {
    if (args.size() >= static_cast<size_t>(n)) return {};
    return Error::New("requires at least " + std::to_string(n) + " arg(s), only received " +
                      std::to_string(args.size()));
  };
}

ArgRule NoArgs() {
  return [](const Command& c, const std::vector<std::string>& args) -> Error {
    if (args.empty()) return {};
    return Error::New("unknown command " + Quote(args[0]) + " for " + Quote(c.CommandPath()));
  };
}

// Keeps one row of the usual table: after step i, row[j] is the distance from the first i bytes of
// `a` to the first j of `b`. From "a" to "ab" the row starts as 0 1 2 and ends as 1 0 1, so the
// answer is 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string SuggestionText(const Command& root, std::string_view typed) {
  std::string t = lower(typed);
  std::string names;
  for (const Command* sub : root.commands) {
    if (!sub->IsAvailableCommand()) continue;
    std::string n = lower(sub->Name());
    // Two edits cover a swapped pair, as `hlep` for `help`; the prefix test adds cut-off words
    // such as `comp` for `completion`, which is six edits away.
    if (EditDistance(t, n) <= 2 || n.starts_with(t)) names.append("\t").append(sub->Name()).append("\n");
  }
  if (names.empty()) return "";
  return "\n\nDid you mean this?\n" + names;
}

// Stores only the address, so `sub` must stay where it is while it is in the tree. The width is
// taken from its name now; a later change of Use would not update it.
void Command::AddCommand(Command& sub) {
  sub.parent = this;
  commands.push_back(&sub);
  commandsMaxNameLen = std::max(commandsMaxNameLen, sub.Name().size());
}

// For a run's copy of a subcommand this climbs to the real root; for a copy of the root, which has
// no parent, it is the copy itself.
const Command* Command::root() const {
  const Command* c = this;
  while (c->parent != nullptr) c = c->parent;
  return c;
}

Command& Command::Root() { return const_cast<Command&>(*root()); }

std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent == nullptr) return Name();
  return parent->CommandPath() + " " + Name();
}

// Recurses through HasAvailableSubCommands, so a command without an action whose subcommands are
// all hidden is unavailable as well.
bool Command::IsAvailableCommand() const {
  if (Hidden || HelpCommand) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(commands.begin(), commands.end(), [](const Command* c) { return c->IsAvailableCommand(); });
}

void Command::InitDefaultHelpFlag() {
  if (flags.Lookup("help") != nullptr) return;
  // When the command already uses `-h` for something else, only `--help` is added.
  std::string shorthand = flags.LookupShorthand("h") == nullptr ? "h" : "";
  flags.AddBool("help", shorthand, false, "help for " + Name());
}

std::string Command::UseLine() const {
  std::string line = parent == nullptr ? Use : parent->CommandPath() + " " + Use;
  if (!DisableFlagsInUseLine && flags.HasVisible() && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::UsageString() const {
  std::string s = "Usage:";
  if (Runnable()) s += "\n  " + UseLine();
  bool listed = HasAvailableSubCommands();
  if (listed) {
    s += "\n  " + CommandPath() + " [command]";
    s += "\n\nAvailable Commands:";
    // Sorts a copy, because the order of `commands` decides which match findSub returns.
    std::vector<const Command*> sorted(commands.begin(), commands.end());
    std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    size_t width = std::max<size_t>(commandsMaxNameLen, 11);
    for (const Command* sub : sorted) {
      if (!sub->IsAvailableCommand() && !sub->HelpCommand) continue;
      std::string name = sub->Name();
      name.resize(std::max(width, name.size()), ' ');
      s += "\n  " + name + " " + sub->Short;
    }
  }
  if (flags.HasVisible()) s += "\n\nFlags:\n" + trimRight(flags.Usages());
  if (listed) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  s += "\n";
  return s;
}

std::string Command::HelpString() const {
  std::string head = trimRight(Long.empty() ? Short : Long);
  std::string s = head.empty() ? "" : head + "\n\n";
  if (Runnable() || HasSubCommands()) s += UsageString();
  return s;
}

Command::Found Command::Find(const std::vector<std::string>& words) {
  Found found{this, "", words, {}};
  for (;;) {
    // Scanned anew on each pass, since the next command reads the words with its own flags.
    // `completion bash x` selects `completion`, then `bash`, and stops with `x` left over.
    size_t pos = commandWord(*found.cmd, found.words);
    if (pos == std::string::npos) break;
    Command* next = findSub(*found.cmd, found.words[pos]);
    if (next == nullptr) break;
    found.calledAs = found.words[pos];
    // Only the name goes: flags before it stay and are parsed later by the selected command. Each
    // pass removes a word, so the loop ends.
    found.words.erase(found.words.begin() + static_cast<std::ptrdiff_t>(pos));
    found.cmd = next;
  }
  // At the root, without a rule of its own for positional words, a word
  // left over can only be a mistyped command.
  Command& c = *found.cmd;
  if (!c.Args && c.parent == nullptr && c.HasSubCommands()) {
    size_t pos = commandWord(c, found.words);
    if (pos != std::string::npos) {
      found.err = Error::New("unknown command " + Quote(found.words[pos]) + " for " + Quote(c.CommandPath()) +
                             SuggestionText(c, found.words[pos]));
    }
  }
  return found;
}

Program::Program(Command& root) : root_(root), out_(Stdout()), err_(stderrWriter_) { addBuiltins(); }

Program::Program(Command& root, Writer& out, Writer& err) : root_(root), out_(out), err_(err) { addBuiltins(); }

void Program::addBuiltins() {
  ownNamesMaxLen_ = root_.commandsMaxNameLen;
  if (root_.HasSubCommands()) {
    builtins_.push_back(NewHelpCommand(root_, out_, err_));
    root_.AddCommand(*builtins_.back());
  }
  if (WantsCompletionCommand(root_)) {
    auto completion = NewCompletionCommands(root_, out_);
    // Only `completion` itself goes under the root, as the shells already hang below it. This must
    // come before the loop, which moves the vector's pointers away.
    root_.AddCommand(*completion.front());
    for (auto& c : completion) builtins_.push_back(std::move(c));
  }
  requests_ = NewRequestCommands(out_);
  // The parent lets the requests reach the tree through Root(), while their absence from
  // `commands` keeps them out of listings and Find.
  for (auto& r : requests_) r->parent = &root_;
}

Program::~Program() {
  // Only the root and the program's own records are touched: at the
  // process's exit the other records may be gone already.
  std::erase_if(root_.commands, [this](const Command* c) {
    return std::any_of(builtins_.begin(), builtins_.end(), [c](const auto& b) { return b.get() == c; });
  });
  root_.commandsMaxNameLen = ownNamesMaxLen_;
}

Command::Found Program::resolve(const std::vector<std::string>& words) {
  // The request commands come after the root's own subcommands, as if they
  // were the last of them.
  size_t pos = commandWord(root_, words);
  if (pos != std::string::npos && findSub(root_, words[pos]) == nullptr) {
    for (auto& r : requests_) {
      if (r->Name() != words[pos]) continue;
      std::vector<std::string> rest = words;
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pos));
      return {r.get(), words[pos], std::move(rest), {}};
    }
  }
  return root_.Find(words);
}

Error Program::Execute(const std::vector<std::string>& words) {
  CheckStartedFromDesktop();
  auto found = resolve(words);
  if (found.err) {
    (void)err_.Write("Error: " + found.err.Message() + "\n");
    (void)err_.Write("Run '" + found.cmd->CommandPath() + " --help' for usage.\n");
    return found.err;
  }
  return run(*found.cmd, found.words);
}

Error Program::run(const Command& record, const std::vector<std::string>& words) {
  Command cmd = record;
  cmd.InitDefaultHelpFlag();
  std::vector<std::string> args = words;
  if (!cmd.DisableFlagParsing) {
    auto [positional, err] = cmd.flags.Parse(words);
    if (err) {
      (void)err_.Write("Error: " + err.Message() + "\n");
      (void)err_.Write(cmd.UsageString() + "\n");
      return err;
    }
    args = std::move(positional);
    // Checked before the argument rule, so `--help` works even when arguments are missing or
    // wrong.
    if (cmd.flags.GetBool("help").value) {
      (void)out_.Write(cmd.HelpString());
      return {};
    }
  }
  // A command that only groups others, such as `completion`, prints its help, and this counts as
  // success.
  if (!cmd.Runnable()) {
    (void)out_.Write(cmd.HelpString());
    return {};
  }
  if (cmd.Args) {
    if (Error err = cmd.Args(cmd, args)) {
      (void)err_.Write("Error: " + err.Message() + "\n");
      (void)err_.Write(cmd.UsageString() + "\n");
      return err;
    }
  }
  cmd.Run(cmd, args);
  return {};
}

}  // namespace vx::cli
