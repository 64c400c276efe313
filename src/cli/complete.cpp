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
// Candidates already start with CURRENT; a mistyped command line gets an
// empty reply with ":words".
#include "cli/complete.h"

#include <algorithm>

namespace vx::cli {

namespace {

// The flags and positional arguments among the words after the command.
struct Scan {
  std::vector<std::string> args;
  const Flag* pending = nullptr;  // the last word is a flag still wanting its value
  bool afterDashDash = false;
};

Scan scanWords(FlagSet& flags, const std::vector<std::string>& words) {
  Scan s;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool last = i + 1 == words.size();
    if (s.afterDashDash || w.size() < 2 || w[0] != '-') {
      s.args.push_back(w);
      continue;
    }
    if (w == "--") {
      s.afterDashDash = true;
      continue;
    }
    if (w.find('=') != std::string::npos) continue;
    if (w[1] == '-') {
      const Flag* f = flags.Lookup(std::string_view(w).substr(2));
      if (f == nullptr || f->Type == FlagType::Bool) continue;
      if (last) s.pending = f;
      ++i;
      continue;
    }
    // A group of shorthands: a value flag takes the rest of it, or the next word.
    std::string_view group = std::string_view(w).substr(1);
    while (!group.empty()) {
      std::string_view letter = group.substr(0, CharLen(group));
      group.remove_prefix(letter.size());
      const Flag* f = flags.LookupShorthand(letter);
      if (f == nullptr || f->Type == FlagType::Bool) continue;
      if (group.empty()) {
        if (last) s.pending = f;
        ++i;
      }
      break;
    }
  }
  return s;
}

Completions completeFlag(FlagSet& flags, const std::string& word) {
  size_t eq = word.find('=');
  if (eq != std::string::npos) {
    std::string_view name = std::string_view(word).substr(0, eq);
    const Flag* f = nullptr;
    if (name.starts_with("--")) {
      f = flags.Lookup(name.substr(2));
    } else if (name.size() > 1) {
      f = flags.LookupShorthand(name.substr(1));
    }
    if (f != nullptr && f->Type == FlagType::String) return {{}, f->Complete};
    return {};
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
    bool listed = sub->IsAvailableCommand() || sub == cmd.Root().helpCommand;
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
  Command& cmd = *found.cmd;
  if (cmd.DisableFlagParsing) {
    return cmd.Complete ? cmd.Complete(cmd, found.words, toComplete) : Completions{};
  }
  cmd.InitDefaultHelpFlag();
  Scan scan = scanWords(cmd.flags, found.words);
  if (scan.pending != nullptr) return {{}, scan.pending->Complete};
  if (!scan.afterDashDash && toComplete.starts_with("-")) return completeFlag(cmd.flags, toComplete);

  Completions out;
  if (scan.args.empty()) out.Candidates = subcommands(cmd, toComplete);
  if (cmd.Complete) {
    Completions more = cmd.Complete(cmd, scan.args, toComplete);
    out.Candidates.insert(out.Candidates.end(), more.Candidates.begin(), more.Candidates.end());
    out.Next = more.Next;
  }
  return out;
}

std::string FormatReply(const Completions& c, bool descriptions) {
  std::string reply;
  for (const Candidate& cand : c.Candidates) {
    reply += oneLine(cand.Value);
    if (descriptions && !cand.Description.empty()) reply += "\t" + oneLine(cand.Description);
    reply += '\n';
  }
  switch (c.Next) {
    case Directive::Words: reply += ":words\n"; break;
    case Directive::Files: reply += ":files\n"; break;
    case Directive::Dirs: reply += ":dirs\n"; break;
  }
  return reply;
}

}  // namespace vx::cli
