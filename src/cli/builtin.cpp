#include "cli/builtin.h"

#include "cli/quote.h"

namespace vx::cli {

void AddHelpCommand(Command& root) {
  if (root.helpCommand != nullptr) return;
  auto help = std::make_unique<Command>(Command{
      .Use = "help [command]",
      .Short = "Help about any command",
      .Long = "Help provides help for any command in the application.\nSimply type " + root.Name() +
              " help [path to command] for full details.",
      .Run =
          [](Command& c, const std::vector<std::string>& args) {
            Command& root = c.Root();
            auto found = root.Find(args);
            if (found.err) {
              (void)c.Err().Write("Unknown help topic " + QuoteWords(args) + "\n");
              (void)c.Err().Write(root.UsageString());
              return;
            }
            found.cmd->InitDefaultHelpFlag();
            (void)c.Out().Write(found.cmd->HelpString());
          },
  });
  root.helpCommand = help.get();
  root.AddCommand(*help);
  root.owned.push_back(std::move(help));
}

namespace {

struct Shell {
  const char* name;
  bool flagsInUseLine;
};

}  // namespace

void AddCompletionCommand(Command& root) {
  bool hasOwn = false;
  for (const Command* c : root.commands) {
    if (c->Name() == "completion") return;
    if (c != root.helpCommand) hasOwn = true;
  }
  if (!hasOwn) return;

  auto completion = std::make_unique<Command>(Command{
      .Use = "completion",
      .Short = "Generate the autocompletion script for the specified shell",
      .Long = "Generate the autocompletion script for " + root.Name() +
              " for the specified shell.\nSee each sub-command's help for details on how to use the generated "
              "script.\n",
      .Args = NoArgs(),
  });
  root.AddCommand(*completion);

  const Shell shells[] = {{"bash", false}, {"zsh", true}, {"fish", true}, {"powershell", true}};
  for (const Shell& sh : shells) {
    std::string shell = sh.name;
    auto sub = std::make_unique<Command>(Command{
        .Use = shell,
        .Short = "Generate the autocompletion script for " + shell,
        .Args = NoArgs(),
        .Run = [](Command&, const std::vector<std::string>&) {},
        .DisableFlagsInUseLine = !sh.flagsInUseLine,
    });
    sub->flags.AddBool("no-descriptions", "", false, "disable completion descriptions");
    completion->AddCommand(*sub);
    root.owned.push_back(std::move(sub));
  }
  root.owned.push_back(std::move(completion));
}

}  // namespace vx::cli
