// The program's command tree: the root command and its registration.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace vx::cmd {

extern cli::Command rootCmd;

// Registers the subcommands under rootCmd and makes the program that runs
// the tree, with its built-in commands; called once, before Execute.
void BuildCommandTree();

// Runs the tree on the command line's words (program name excluded). An
// error means the command line was rejected; its messages are already out.
Error Execute(const std::vector<std::string>& args);

}  // namespace vx::cmd
