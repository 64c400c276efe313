// The commands that a Program adds to every tree: help and completion, and
// the hidden completion request.
#pragma once

#include <memory>
#include <vector>

#include "base/io.h"
#include "cli/command.h"

namespace vx::cli {

// The help command of the tree under `root`: help goes to `out`, an unknown
// topic to `err`.
std::unique_ptr<Command> NewHelpCommand(const Command& root, Writer& out, Writer& err);

// Whether the tree gets `completion`: unless the root already has a command
// of that name, or has nothing but the help command.
bool WantsCompletionCommand(const Command& root);

// `completion` first, then its shell subcommands, already added under it;
// the scripts go to `out`.
std::vector<std::unique_ptr<Command>> NewCompletionCommands(const Command& root, Writer& out);

// The hidden completion-request commands, "__complete" and
// "__completeNoDesc" (the same without descriptions); the replies go to `out`.
std::vector<std::unique_ptr<Command>> NewRequestCommands(Writer& out);

}  // namespace vx::cli
