/*
 * Builds the records of the help, completion and completion-request commands and hands them to the
 * caller, which owns them and links them to the root. The actions find the tree at run time
 * through the command they receive, not through a captured root. The writers are captured by
 * reference, so they must outlive the records. The shell subcommands are linked to `completion` by
 * plain pointers, so the returned records have to be kept together.
 */
#include "cli/builtin.h"

#include "base/log.h"
#include "cli/complete.h"
#include "cli/quote.h"

namespace vx::cli {

std::unique_ptr<Command> NewHelpCommand(const Command& root, Writer& out, Writer& err) {
  return std::make_unique<Command>(Command{
      .Use = "help [command]",
      .Short = "Help about any command",
      .Long = "Help provides help for any command in the application.\nSimply type " + root.Name() +
              " help [path to command] for full details.",
      .Run =
          [&out, &err](Command& c, const std::vector<std::string>& args) {
            // `c` is the run's copy, but its parent pointer still leads to the real root, so
            // commands added after this record was built are found too.
            Command& root = c.Root();
            auto found = root.Find(args);
            if (found.err) {
              (void)err.Write("Unknown help topic " + QuoteWords(args) + "\n");
              (void)err.Write(root.UsageString());
              return;
            }
            // The help flag goes into a copy, as in a run, so that the text lists it while the
            // record stays as it was.
            Command topic = *found.cmd;
            topic.InitDefaultHelpFlag();
            (void)out.Write(topic.HelpString());
          },
      .Complete = HelpTopics(),
      .HelpCommand = true,
  });
}

// Flag parsing is off for both, so a word such as `--help` in the line being completed reaches
// CompleteLine instead of asking for this command's own help.
std::vector<std::unique_ptr<Command>> NewRequestCommands(Writer& out) {
  std::vector<std::unique_ptr<Command>> requests;
  for (bool descriptions : {true, false}) {
    requests.push_back(std::make_unique<Command>(Command{
        .Use = std::string(descriptions ? "__complete" : "__completeNoDesc") + " [word...] current",
        .Short = "Print the completion candidates for a command line",
        .Run =
            [&out, descriptions](Command& c, const std::vector<std::string>& args) {
              (void)out.Write(FormatReply(CompleteLine(c.Root(), args), descriptions));
            },
        .Hidden = true,
        .DisableFlagParsing = true,
    }));
  }
  return requests;
}

namespace {

struct Shell {
  const char* name;
  bool flagsInUseLine;
  // How to load the script, with %s for the program's name.
  const char* howto;
};

// Each %s is filled with the same name by withName, not by a printf function, so their number is
// free and other percent signs need no doubling.
constexpr const char* kBashHowto = R"(Generate the autocompletion script for bash.

The script relies on the bash-completion package. If your system does not
have it yet, install it with the system's package manager.

Load the completions into the current shell session:

	source <(%s completion bash)

Install them for every new session, once:

	Linux:
	mkdir -p ~/.local/share/bash-completion/completions
	%s completion bash > ~/.local/share/bash-completion/completions/%s

	macOS (bash-completion from Homebrew):
	%s completion bash > $(brew --prefix)/etc/bash_completion.d/%s

Bash shows the descriptions when it lists the candidates; --no-descriptions
leaves them out.

The setup takes effect in shells started after it: open a new shell.
)";

constexpr const char* kZshHowto = R"(Generate the autocompletion script for zsh.

Completion must be enabled in zsh first. If it is not, enable it once for
every session:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

Load the completions into the current shell session:

	source <(%s completion zsh)

Install them for every new session, once:

	Linux:
	%s completion zsh > "${fpath[1]}/_%s"

	macOS (Homebrew):
	%s completion zsh > $(brew --prefix)/share/zsh/site-functions/_%s

The setup takes effect in shells started after it: open a new shell.
)";

constexpr const char* kFishHowto = R"(Generate the autocompletion script for fish.

Load the completions into the current shell session:

	%s completion fish | source

Install them for every new session, once:

	%s completion fish > ~/.config/fish/completions/%s.fish

The setup takes effect in shells started after it: open a new shell.
)";

constexpr const char* kPowerShellHowto = R"(Generate the autocompletion script for powershell.

Load the completions into the current shell session:

	%s completion powershell | Out-String | Invoke-Expression

Install them for every new session: add the line above to your PowerShell
profile, the file that $PROFILE names.
)";

// Puts `name` in place of each %s: with the name `vx`, `completions/%s.fish` becomes
// `completions/vx.fish`. A percent sign followed by anything else, or ending the text, is copied
// as it stands, and the inserted name is not searched again.
std::string withName(std::string_view text, const std::string& name) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += name;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Only the root's direct subcommands count, hidden ones included, and aliases are not compared.
// The help command is passed over, so the answer does not depend on whether it has been added yet.
bool WantsCompletionCommand(const Command& root) {
  bool hasOwn = false;
  for (const Command* c : root.commands) {
    if (c->Name() == "completion") return false;
    if (!c->HelpCommand) hasOwn = true;
  }
  return hasOwn;
}

std::vector<std::unique_ptr<Command>> NewCompletionCommands(const Command& root, Writer& out) {
  std::vector<std::unique_ptr<Command>> cmds;
  cmds.push_back(std::make_unique<Command>(Command{
      .Use = "completion",
      .Short = "Generate the autocompletion script for the specified shell",
      .Long = "Generate the autocompletion script for " + root.Name() +
              " for the specified shell.\nSee each sub-command's help for details on how to use the generated "
              "script.\n",
      .Args = NoArgs(),
  }));
  // Refers to the record on the heap, not to the vector's slot, so it stays valid when later
  // push_back calls move the slots.
  Command& completion = *cmds.front();

  const Shell shells[] = {{"bash", false, kBashHowto},
                          {"zsh", true, kZshHowto},
                          {"fish", true, kFishHowto},
                          {"powershell", true, kPowerShellHowto}};
  for (const Shell& sh : shells) {
    std::string shell = sh.name;
    auto sub = std::make_unique<Command>(Command{
        .Use = shell,
        .Short = "Generate the autocompletion script for " + shell,
        .Long = withName(sh.howto, root.Name()),
        .Args = NoArgs(),
        .Run =
            [shell, &out](Command& c, const std::vector<std::string>&) {
              bool descriptions = !c.Flags().GetBool("no-descriptions").value;
              Error err = out.Write(CompletionScript(shell, c.Root().Name(), descriptions));
              // A script cut short would be installed without a word.
              if (!err) err = out.Flush();
              // An action returns nothing, so a failed write or flush cannot be handed back to
              // Execute and has to end the process here.
              if (err) log::Fatal({err});
            },
        .DisableFlagsInUseLine = !sh.flagsInUseLine,
    });
    sub->flags.AddBool("no-descriptions", "", false, "disable completion descriptions");
    // AddCommand keeps the record's address, which the move below does not change; after that move
    // `sub` itself is null.
    completion.AddCommand(*sub);
    cmds.push_back(std::move(sub));
  }
  return cmds;
}

}  // namespace vx::cli
