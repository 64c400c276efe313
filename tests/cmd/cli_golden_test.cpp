// The command line through the real binary: each case is the words, the exit
// status and the exact standard output and standard error.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/run.h"
#include "support/tempdir.h"

namespace vx {
namespace {

using testing::RunProgram;
using testing::StripLogPrefixes;

// The constants below are cut from or joined to one another, so their order matters: objects in
// one source file are initialised from top to bottom, and a text used before its definition would
// still be empty. The raw literal opens directly before the first word and closes on its own line,
// so the text has no leading newline but ends with one.
const std::string kRootHelp = R"(Vexlo storage server

Usage:
  vxstore [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  extract     Extract a VArchive
  help        Help about any command
  list        List files in a VArchive

Flags:
  -h, --help   help for vxstore

Use "vxstore [command] --help" for more information about a command.
)";

// The root's usage once its help flag exists (after a flag error)...
const std::string kRootUsage = kRootHelp.substr(kRootHelp.find("Usage:"));

// ...and before (help shows another command's topic, the root never runs).
const std::string kRootUsageWithoutFlags = R"(Usage:
  vxstore [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  extract     Extract a VArchive
  help        Help about any command
  list        List files in a VArchive

Use "vxstore [command] --help" for more information about a command.
)";

// Kept apart from the help text because it is used twice: it closes the help on standard output
// and follows the error line on standard error.
const std::string kListUsage = R"(Usage:
  vxstore list [flags]

Flags:
  -h, --help   help for list
)";
const std::string kListHelp = "List files in a VArchive\n\n" + kListUsage;

// The description column moves with the longest flag, here "--path string", so adding a longer one
// shifts the -h line too.
const std::string kExtractUsage = R"(Usage:
  vxstore extract [flags]

Flags:
  -h, --help          help for extract
  -p, --path string   Specify a path where the VArch should be extracted (default ".")
)";
const std::string kExtractHelp = "Extract a VArchive\n\n" + kExtractUsage;

const std::string kCompletionHelp = R"(Generate the autocompletion script for vxstore for the specified shell.
See each sub-command's help for details on how to use the generated script.

Usage:
  vxstore completion [command]

Available Commands:
  bash        Generate the autocompletion script for bash
  fish        Generate the autocompletion script for fish
  powershell  Generate the autocompletion script for powershell
  zsh         Generate the autocompletion script for zsh

Flags:
  -h, --help   help for completion

Use "vxstore completion [command] --help" for more information about a command.
)";

// This usage line has no "[flags]", unlike the one for zsh. The comparison is exact, so the two
// can't share a template.
const std::string kBashUsage = R"(Usage:
  vxstore completion bash

Flags:
  -h, --help              help for bash
      --no-descriptions   disable completion descriptions
)";

// The indented command lines start with real tab characters. An editor that turns them into spaces
// breaks the comparison.
const std::string kBashHelp = R"(Generate the autocompletion script for bash.

The script relies on the bash-completion package. If your system does not
have it yet, install it with the system's package manager.

Load the completions into the current shell session:

	source <(vxstore completion bash)

Install them for every new session, once:

	Linux:
	mkdir -p ~/.local/share/bash-completion/completions
	vxstore completion bash > ~/.local/share/bash-completion/completions/vxstore

	macOS (bash-completion from Homebrew):
	vxstore completion bash > $(brew --prefix)/etc/bash_completion.d/vxstore

Bash shows the descriptions when it lists the candidates; --no-descriptions
leaves them out.

The setup takes effect in shells started after it: open a new shell.

)" + kBashUsage;

// Quotes and "$" need no escapes in a raw literal, but a closing parenthesis directly followed by
// a double quote would end it early.
const std::string kZshHelp = R"(Generate the autocompletion script for zsh.

Completion must be enabled in zsh first. If it is not, enable it once for
every session:

	echo "autoload -U compinit; compinit" >> ~/.zshrc

Load the completions into the current shell session:

	source <(vxstore completion zsh)

Install them for every new session, once:

	Linux:
	vxstore completion zsh > "${fpath[1]}/_vxstore"

	macOS (Homebrew):
	vxstore completion zsh > $(brew --prefix)/share/zsh/site-functions/_vxstore

The setup takes effect in shells started after it: open a new shell.

Usage:
  vxstore completion zsh [flags]

Flags:
  -h, --help              help for zsh
      --no-descriptions   disable completion descriptions
)";

// What the list command prints for the archive that check() writes: a tab and then a space after
// the kind, but a tab alone after the totals.
const std::string kListing = "[DIR]\t d\n[FILE]\t d/a.txt\nTOTAL :\n1\tFILES\n1\tDIRECTORIES\n0\tLINKS\n";

// The word goes in as given, so a caller must pass it already escaped: for the argument "l", tab,
// "st" the tests pass "l\\tst". An empty suggestion drops the whole "Did you mean" block, blank
// lines included.
std::string unknownCommand(const std::string& word, const std::string& suggestion) {
  std::string s = "Error: unknown command \"" + word + "\" for \"vxstore\"\n";
  if (!suggestion.empty()) s += "\nDid you mean this?\n\t" + suggestion + "\n\n";
  return s + "Run 'vxstore --help' for usage.\n";
}

// The cases fill these fields by position: arguments, status, output, errors. Swapping out and err
// would still compile and reverse the meaning of the tables.
struct Golden {
  std::vector<std::string> args;
  int status;
  std::string out, err;
};

// Runs a table of cases in the test's temporary directory and compares status, output and errors
// for each. The checks don't stop at a mismatch, so one run shows all the cases that differ,
// labelled with their words.
class CliGolden : public testing::TempDirTest {
 protected:
  void check(const std::vector<Golden>& cases) {
    testing::WriteFile(P("a.var"), testing::WorkedExample());
    // A file whose name looks like a flag, for the case that reaches it through "--".
    testing::WriteFile(P("-x.var"), testing::WorkedExample());
    for (const auto& c : cases) {
      // The program starts in the temporary directory, so the cases can use bare file names and
      // the messages quote those names instead of a path that changes from run to run.
      auto r = RunProgram(c.args, {.cwd = Dir().string()});
      std::string label = "vxstore " + ::testing::PrintToString(c.args);
      EXPECT_EQ(r.status, c.status) << label;
      EXPECT_EQ(r.out, c.out) << label;
      // Log prefixes are removed from standard error before comparing; standard output is compared
      // as it is.
      EXPECT_EQ(StripLogPrefixes(r.err), c.err) << label;
    }
  }
};

// Help comes before the check on the number of arguments: "list --help" succeeds although list
// needs one. A help flag placed before the command word belongs to the root, so "-h list" prints
// the root's help. An unknown topic still exits with 0, but its text goes to standard error.
TEST_F(CliGolden, Help) {
  check({
      {{}, 0, kRootHelp, ""},
      {{"--help"}, 0, kRootHelp, ""},
      {{"-h"}, 0, kRootHelp, ""},
      {{"help"}, 0, kRootHelp, ""},
      {{"-h", "list"}, 0, kRootHelp, ""},
      {{"--help", "list"}, 0, kRootHelp, ""},
      {{"list", "--help"}, 0, kListHelp, ""},
      {{"list", "-h", "a.var"}, 0, kListHelp, ""},
      {{"list", "a.var", "--help=true"}, 0, kListHelp, ""},
      {{"help", "list"}, 0, kListHelp, ""},
      {{"help", "extract"}, 0, kExtractHelp, ""},
      {{"extract", "--help"}, 0, kExtractHelp, ""},
      {{"extract", "-hp", "out"}, 0, kExtractHelp, ""},
      {{"completion"}, 0, kCompletionHelp, ""},
      {{"help", "completion"}, 0, kCompletionHelp, ""},
      {{"completion", "bash", "--help"}, 0, kBashHelp, ""},
      {{"help", "completion", "zsh"}, 0, kZshHelp, ""},
      {{"help", "foo"}, 0, "", "Unknown help topic [`foo`]\n" + kRootUsageWithoutFlags},
      {{"help", "list", "--", "-x"}, 0, kListHelp, ""},
  });
}

// Suggestions cover a small slip ("lst"), another case ("LIST") and a beginning ("li", "comp").
// "hlep" gets none, although help is listed as a command. In the last case the search for the
// command steps over "-p" and its value "x", so the unknown command is reported and not the
// unknown flag.
TEST_F(CliGolden, UnknownCommands) {
  check({
      {{"lst"}, 1, "", unknownCommand("lst", "list")},
      {{"LIST"}, 1, "", unknownCommand("LIST", "list")},
      {{"li"}, 1, "", unknownCommand("li", "list")},
      {{"ex"}, 1, "", unknownCommand("ex", "extract")},
      {{"comp", "bash"}, 1, "", unknownCommand("comp", "completion")},
      {{"zzz"}, 1, "", unknownCommand("zzz", "")},
      {{"hlep"}, 1, "", unknownCommand("hlep", "")},
      {{"a.var"}, 1, "", unknownCommand("a.var", "")},
      {{"-p", "x", "l\tst"}, 1, "", unknownCommand("l\\tst", "list")},
  });
}

// The usage after the error is that of the command whose flags failed, followed by one more
// newline. All the flags are parsed before help is shown: "-hx" fails at x although h came first.
TEST_F(CliGolden, FlagErrors) {
  check({
      {{"--verbose"}, 1, "", "Error: unknown flag: --verbose\n" + kRootUsage + "\n"},
      {{"list", "--path", "x", "a.var"}, 1, "", "Error: unknown flag: --path\n" + kListUsage + "\n"},
      {{"list", "-x", "a.var"}, 1, "", "Error: unknown shorthand flag: 'x' in -x\n" + kListUsage + "\n"},
      {{"list", "-hx", "a.var"}, 1, "", "Error: unknown shorthand flag: 'x' in -x\n" + kListUsage + "\n"},
      {{"extract", "a.var", "-p"}, 1, "", "Error: flag needs an argument: 'p' in -p\n" + kExtractUsage + "\n"},
      {{"extract", "a.var", "--path"}, 1, "", "Error: flag needs an argument: --path\n" + kExtractUsage + "\n"},
      {{"list", "---x", "a.var"}, 1, "", "Error: bad flag syntax: ---x\n" + kListUsage + "\n"},
      {{"list", "--=x", "a.var"}, 1, "", "Error: bad flag syntax: --=x\n" + kListUsage + "\n"},
      {{"list", "--help=maybe", "a.var"},
       1,
       "",
       "Error: invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": not a boolean\n" +
           kListUsage + "\n"},
      {{"help", "--nope"}, 1, "",
       "Error: unknown flag: --nope\nUsage:\n  vxstore help [command] [flags]\n\nFlags:\n"
       "  -h, --help   help for help\n\n"},
  });
}

// Words used as flag values don't count as arguments, so "extract -p out" is reported as having
// received 0. With several surplus words the message names the first, as for "a" and "b" after
// zsh.
TEST_F(CliGolden, ArgumentRules) {
  check({
      {{"list"}, 1, "", "Error: requires at least 1 arg(s), only received 0\n" + kListUsage + "\n"},
      {{"extract"}, 1, "", "Error: requires at least 1 arg(s), only received 0\n" + kExtractUsage + "\n"},
      {{"extract", "-p", "out"}, 1, "", "Error: requires at least 1 arg(s), only received 0\n" + kExtractUsage + "\n"},
      {{"completion", "bash", "extra"},
       1,
       "",
       "Error: unknown command \"extra\" for \"vxstore completion bash\"\n" + kBashUsage + "\n"},
      {{"completion", "zsh", "a", "b"},
       1,
       "",
       "Error: unknown command \"a\" for \"vxstore completion zsh\"\nUsage:\n  vxstore completion zsh [flags]\n\n"
       "Flags:\n  -h, --help              help for zsh\n      --no-descriptions   disable completion descriptions\n\n"},
  });
}

// The list command reads its first argument and ignores the rest, which is why "a.var missing.var"
// succeeds. When the action itself fails, as with a missing file, no usage text follows the error.
TEST_F(CliGolden, PositionalArgumentsReachTheAction) {
  check({
      {{"list", "a.var"}, 0, kListing, ""},
      {{"list", "--help=false", "a.var"}, 0, kListing, ""},
      {{"list", "a.var", "missing.var"}, 0, kListing, ""},
      {{"list", "--", "-x.var"}, 0, kListing, ""},
      {{"--help=0", "list", "a.var"}, 0, kListing, ""},
      {{"list", "missing.var"}, 1, "", "varch: error : open missing.var: no such file or directory\n"},
      {{"extract", "missing.var", "-p", "out"}, 1, "", "varch: error : open missing.var: no such file or directory\n"},
  });
}

TEST_F(CliGolden, CompletionScriptThatCannotBeWrittenFails) {
  // /dev/full is a Linux device on which every write fails with "no space left on device". It
  // makes the failure certain without filling a disk.
  auto r = RunProgram({"completion", "bash"}, {.stdoutPath = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(StripLogPrefixes(r.err), "write /dev/stdout: no space left on device\n");
}

TEST_F(CliGolden, ExtractNamesWhatIsNotAnArchive) {
  // Other lines (progress) may come first; the fatal line ends the output.
  auto r = RunProgram({"extract", "."}, {.cwd = Dir().string()});
  // The argument "." exists but is a directory, so this takes another path than the missing file
  // above: the message says what it is not, instead of that it can't be opened.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(StripLogPrefixes(r.err).ends_with(". is not a VArchive\n")) << r.err;
}

}  // namespace
}  // namespace vx
