#include "cmd/root.h"

#include <memory>

#include "cmd/extract.h"
#include "cmd/list.h"

namespace vx::cmd {

cli::Command rootCmd{
    .Use = "vxstore",
    .Short = "Vexlo storage server",
};

namespace {

// Runs the tree; made once the tree is registered, as the built-in commands
// follow the program's own.
std::unique_ptr<cli::Program> program;

}  // namespace

void BuildCommandTree() {
  // Both commands take the archive as their first positional argument.
  extractCmd.Args = cli::MinimumNArgs(1);
  listCmd.Args = cli::MinimumNArgs(1);

  extractCmd.Flags().AddString("path", "p", ".", "Specify a path where the VArch should be extracted").Complete =
      cli::Directive::Dirs;
  rootCmd.AddCommand(extractCmd);

  rootCmd.AddCommand(listCmd);

  program = std::make_unique<cli::Program>(rootCmd);
}

Error Execute(const std::vector<std::string>& args) { return program->Execute(args); }

}  // namespace vx::cmd
