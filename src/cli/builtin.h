// The commands that every tree gets when it runs: help and completion.
#pragma once

#include "cli/command.h"

namespace vx::cli {

// Appends the help command to the root, once.
void AddHelpCommand(Command& root);

// Appends the hidden completion-request command ("__complete", alias
// "__completeNoDesc") when the words resolve to it; otherwise the tree stays
// without it.
void AddRequestCommandIfCalled(Command& root, const std::vector<std::string>& words);

// Appends `completion` with its shell subcommands, unless the root already
// has a command of that name or has nothing but built-in commands.
void AddCompletionCommand(Command& root);

}  // namespace vx::cli
