#include "cmd/root.h"

#include "cmd/extract.h"
#include "cmd/list.h"

namespace vx::cmd {

cli::Command rootCmd{
    .Use = "vxstore",
    .Short = "Vexlo storage server",
};

void BuildCommandTree() {
  // Both commands take the archive as their first positional argument.
  extractCmd.Args = cli::MinimumNArgs(1);
  listCmd.Args = cli::MinimumNArgs(1);

  extractCmd.Flags().AddString("path", "p", ".", "Specify a path where the VArch should be extracted").Complete =
      cli::Directive::Dirs;
  rootCmd.AddCommand(extractCmd);

  rootCmd.AddCommand(listCmd);
}

Error Execute(const std::vector<std::string>& args) { return rootCmd.Execute(args); }

}  // namespace vx::cmd
