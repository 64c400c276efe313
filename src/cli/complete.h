// Shell completion: the answers to the completion scripts' requests, and
// the scripts themselves.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vx::cli {

// What completes the last of `words` (the word under the cursor, possibly
// empty), given the words before it; the words are the command line's after
// the program's name. Subcommands, flags, flag values and positional
// arguments complete by the tree's records. Hidden commands are never
// offered.
Completions CompleteLine(Command& root, std::vector<std::string> words);

// Completes the help command's words: the names of the commands under the
// command that the words before resolve to.
Completer HelpTopics();

// The reply of the request command; see complete.cpp for the protocol.
std::string FormatReply(const Completions& c, bool descriptions);

// The completion script for "bash", "zsh", "fish" or "powershell", for the
// program named `name`; empty for another shell.
std::string CompletionScript(const std::string& shell, const std::string& name, bool descriptions);

}  // namespace vx::cli
