// The completion scripts ask the program itself what completes a word, so
// that they never go out of step with the command tree.
//
// Request: PROGRAM __complete WORD... CURRENT
//          PROGRAM __completeNoDesc WORD... CURRENT
//   WORDs are the command line's words after the program's name, up to the
//   word under the cursor; CURRENT is that word so far (empty right after a
//   space). Nothing in them is parsed as a flag of the request itself.
//
// Reply, on standard output: one candidate a line, "VALUE\tDESCRIPTION", or
// VALUE alone for __completeNoDesc or when there is no description. Then
// one last line, the directive, which says what the shell offers besides
// the candidates:
//   :words  nothing else
//   :files  file names completing CURRENT
//   :dirs   directory names completing CURRENT, or, when CURRENT has the
//           form -FLAG=VALUE, completing the VALUE after the first "="
// ":files" and ":dirs" may be followed by a space and a PREFIX, when the
// value being completed is joined to its flag's letter (-pDIR): then the
// names complete what follows PREFIX in CURRENT, and PREFIX goes back in
// front of each.
// Candidates already start with CURRENT; a mistyped command line gets an
// empty reply with ":words".
#include "cli/complete.h"

#include <algorithm>

namespace vx::cli {

namespace {

// Completes a word that begins with "-": the value joined to a flag, or
// the names of the flags.
Completions completeFlag(const FlagSet& flags, const std::string& word) {
  std::vector<std::string> words = {word};
  FlagScan scan = ScanFlags(flags, words);
  if (!scan.flags.empty() && scan.flags.back().value == FlagUse::Value::Joined) {
    const FlagUse& u = scan.flags.back();
    if (u.badSyntax || u.flag == nullptr || u.flag->Type != FlagType::String) return {};
    Completions c{{}, u.flag->Complete};
    // The scripts find a prefix that ends at the first "=" themselves.
    if (!u.afterEquals) c.Prefix = word.substr(0, u.valueAt);
    return c;
  }
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags.All()) {
    if (!f.Hidden) sorted.push_back(&f);
  }
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  Completions out;
  for (const Flag* f : sorted) {
    for (std::string form : {"--" + f->Name, f->Shorthand.empty() ? "" : "-" + f->Shorthand}) {
      if (!form.empty() && form.starts_with(word)) out.Candidates.push_back({form, f->Usage});
    }
  }
  return out;
}

// The commands that the usage text lists under `cmd`, by name.
std::vector<Candidate> subcommands(Command& cmd, const std::string& prefix) {
  std::vector<const Command*> sorted(cmd.commands.begin(), cmd.commands.end());
  std::sort(sorted.begin(), sorted.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  std::vector<Candidate> out;
  for (const Command* sub : sorted) {
    bool listed = sub->IsAvailableCommand() || sub->HelpCommand;
    if (listed && sub->Name().starts_with(prefix)) out.push_back({sub->Name(), sub->Short});
  }
  return out;
}

// Descriptions and values must not break the one-candidate-a-line reply.
std::string oneLine(std::string s) {
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return s;
}

}  // namespace

Completer HelpTopics() {
  return [](Command& c, const std::vector<std::string>& args, const std::string& toComplete) -> Completions {
    auto found = c.Root().Find(args);
    if (found.err || !found.words.empty()) return {};
    return {subcommands(*found.cmd, toComplete), Directive::Words};
  };
}

Completions CompleteLine(Command& root, std::vector<std::string> words) {
  std::string toComplete;
  if (!words.empty()) {
    toComplete = std::move(words.back());
    words.pop_back();
  }
  auto found = root.Find(words);
  if (found.err) return {};
  // The words read as a run would read them: on a copy of the record that
  // has the help flag.
  Command cmd = *found.cmd;
  if (cmd.DisableFlagParsing) {
    return cmd.Complete ? cmd.Complete(cmd, found.words, toComplete) : Completions{};
  }
  cmd.InitDefaultHelpFlag();
  FlagScan scan = ScanFlags(cmd.flags, found.words);
  if (!scan.flags.empty() && scan.flags.back().value == FlagUse::Value::Missing) {
    // The word under the cursor is the last flag's value. Of a flag that
    // the command does not know, nothing is known.
    const Flag* pending = scan.flags.back().flag;
    return pending != nullptr ? Completions{{}, pending->Complete} : Completions{};
  }
  if (scan.dashDash == std::string::npos && toComplete.starts_with("-")) return completeFlag(cmd.flags, toComplete);

  std::vector<std::string> args;
  for (size_t i : scan.args) args.push_back(found.words[i]);
  Completions out;
  if (args.empty()) out.Candidates = subcommands(cmd, toComplete);
  if (cmd.Complete) {
    Completions more = cmd.Complete(cmd, args, toComplete);
    out.Candidates.insert(out.Candidates.end(), more.Candidates.begin(), more.Candidates.end());
    out.Next = more.Next;
    out.Prefix = more.Prefix;
  }
  return out;
}

std::string FormatReply(const Completions& c, bool descriptions) {
  std::string reply;
  for (const Candidate& cand : c.Candidates) {
    reply += oneLine(cand.Value);
    if (descriptions && !cand.Description.empty()) reply.append("\t").append(oneLine(cand.Description));
    reply += '\n';
  }
  switch (c.Next) {
    case Directive::Words: return reply + ":words\n";
    case Directive::Files: reply += ":files"; break;
    case Directive::Dirs: reply += ":dirs"; break;
  }
  if (!c.Prefix.empty()) reply.append(" ").append(oneLine(c.Prefix));
  return reply + "\n";
}

}  // namespace vx::cli
