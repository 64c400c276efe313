// The command tree: resolution, running, help and usage layout, suggestions.
// The program's own texts are checked through the binary (tests/cmd); these
// cases cover what its tree does not show: hidden commands, aliases, nested
// groups, long names, roots without subcommands.
#include "cli/command.h"

#include <gtest/gtest.h>

#include <tuple>

namespace vx::cli {
namespace {

// app
// ├── run ARG... (-d/--dir string)
// ├── show
// ├── group (no action)
// │   └── inner
// ├── secret (hidden)
// └── alias-target (alias "at")
struct App {
  // What the actions were called with, one line per call, such as "app run <a> <b>"; flags do not
  // appear in it.
  std::vector<std::string> ran;
  // Stands before the commands, which copy it as they are initialized. It captures this, and the
  // tree refers to these members by address, so an App must stay where it was made.
  Action record = [this](Command& c, const std::vector<std::string>& args) {
    std::string line = c.CommandPath();
    for (const auto& a : args) line += " <" + a + ">";
    ran.push_back(line);
  };
  Command root{.Use = "app", .Short = "An app\n"};
  Command run{.Use = "run", .Short = "Run things", .Args = MinimumNArgs(1), .Run = record};
  Command show{.Use = "show", .Short = "Show things", .Run = record};
  // The blanks and newlines at the end are there to be trimmed: help shows the text followed by a
  // single empty line.
  Command group{.Use = "group", .Short = "A group", .Long = "A group of commands.\nMore text.  \n\n"};
  Command inner{.Use = "inner", .Short = "Inside", .Run = record};
  Command secret{.Use = "secret", .Short = "Hidden", .Run = record, .Hidden = true};
  Command aliased{.Use = "alias-target", .Short = "Has an alias", .Run = record, .Aliases = {"at"}};
  StringWriter out, err;
  // Last, because tree() needs the commands built, and because it is then destroyed first, while
  // the tree it takes its built-in commands out of still exists.
  Program program{tree(), out, err};

  Command& tree() {
    // Only run knows --dir, so the same flag is unknown when it stands before the word run or
    // after show.
    run.Flags().AddString("dir", "d", "", "a directory");
    root.AddCommand(run);
    root.AddCommand(show);
    root.AddCommand(group);
    group.AddCommand(inner);
    root.AddCommand(secret);
    root.AddCommand(aliased);
    return root;
  }
};

// Find takes out the words that name commands and keeps the rest in order. An unknown flag without
// "=" swallows the next word, so "-h run" stays at the root, while "--x=1 run" reaches run. At the
// root an unknown word is an error; below group it is just left over. Names match by case, though
// the suggestion for RUN ignores it.
TEST(Resolve, WordsSelectTheCommand) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> rest;
    std::string err;
  } cases[] = {
      {{}, "app", {}, ""},
      {{"run", "a"}, "app run", {"a"}, ""},
      {{"", "run"}, "app run", {""}, ""},
      // An unknown flag word is taken to consume the next word.
      {{"--dir", "x", "run"}, "app run", {"--dir", "x"}, ""},
      {{"-h", "run"}, "app", {"-h", "run"}, ""},
      {{"--", "run"}, "app", {"--", "run"}, ""},
      {{"--x=1", "run"}, "app run", {"--x=1"}, ""},
      // A known string flag consumes its value, so "show" is not a command here.
      {{"run", "-d", "show", "x"}, "app run", {"-d", "show", "x"}, ""},
      {{"run", "show"}, "app run", {"show"}, ""},
      {{"group", "inner", "z"}, "app group inner", {"z"}, ""},
      {{"group", "nope"}, "app group", {"nope"}, ""},
      {{"secret"}, "app secret", {}, ""},
      {{"at"}, "app alias-target", {}, ""},
      {{"RUN"}, "app", {"RUN"}, "unknown command \"RUN\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      {{"-v", "x", "zzz"}, "app", {"-v", "x", "zzz"}, "unknown command \"zzz\" for \"app\""},
  };
  for (const auto& c : cases) {
    App app;
    auto found = app.root.Find(c.words);
    std::string label = ::testing::PrintToString(c.words);
    // cmd is set even when Find fails: it is then the command where the search stopped.
    EXPECT_EQ(found.cmd->CommandPath(), c.path) << label;
    EXPECT_EQ(found.words, c.rest) << label;
    EXPECT_EQ(found.err.Message(), c.err) << label;
  }
}

// The word is given as typed, so an alias comes back as the alias. It is empty when no command was
// selected, as with "-d at", where at counts as the value of the unknown -d.
TEST(Resolve, GivesTheWordThatSelectedTheCommand) {
  struct Case {
    std::vector<std::string> words;
    std::string calledAs;
  } cases[] = {
      {{}, ""}, {{"at", "x"}, "at"}, {{"alias-target"}, "alias-target"}, {{"group", "inner"}, "inner"},
      {{"-d", "at"}, ""}, {{"nope"}, ""},
  };
  App app;
  for (const auto& c : cases) {
    EXPECT_EQ(app.root.Find(c.words).calledAs, c.calledAs) << ::testing::PrintToString(c.words);
  }
}

// Help goes to standard output and is no failure, even for an unknown word below group. A bad
// argument or flag goes to standard error with the command's usage, an unknown command with a hint
// only. The "--" itself is dropped, and what follows it reaches the action even if it looks like a
// flag.
TEST(Execute, RunsActionsAndPrintsHelp) {
  const std::string groupHelp =
      "A group of commands.\nMore text.\n\n"
      "Usage:\n"
      "  app group [command]\n\n"
      "Available Commands:\n"
      "  inner       Inside\n\n"
      "Flags:\n"
      "  -h, --help   help for group\n\n"
      "Use \"app group [command] --help\" for more information about a command.\n";
  struct Case {
    std::vector<std::string> words;
    bool failed;
    std::vector<std::string> ran;
    std::string out, err;
  } cases[] = {
      {{"run", "a", "-d", "x", "b"}, false, {"app run <a> <b>"}, "", ""},
      {{"secret", "s"}, false, {"app secret <s>"}, "", ""},
      {{"at"}, false, {"app alias-target"}, "", ""},
      {{"group", "inner", "--", "-h"}, false, {"app group inner <-h>"}, "", ""},
      {{"group"}, false, {}, groupHelp, ""},
      {{"group", "nope"}, false, {}, groupHelp, ""},
      {{"help", "group"}, false, {}, groupHelp, ""},
      {{"help", "group", "inner"}, false, {}, "Inside\n\nUsage:\n  app group inner [flags]\n\nFlags:\n  -h, --help   help for inner\n", ""},
      {{"secret", "--help"}, false, {}, "Hidden\n\nUsage:\n  app secret [flags]\n\nFlags:\n  -h, --help   help for secret\n", ""},
      {{"run"}, true, {}, "", "Error: requires at least 1 arg(s), only received 0\nUsage:\n  app run [flags]\n\nFlags:\n  -d, --dir string   a directory\n  -h, --help         help for run\n\n"},
      {{"show", "--dir=x"}, true, {}, "", "Error: unknown flag: --dir\nUsage:\n  app show [flags]\n\nFlags:\n  -h, --help   help for show\n\n"},
      {{"nope"}, true, {}, "", "Error: unknown command \"nope\" for \"app\"\nRun 'app --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    App app;
    Error err = app.program.Execute(c.words);
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_EQ(static_cast<bool>(err), c.failed) << label;
    EXPECT_EQ(app.ran, c.ran) << label;
    EXPECT_EQ(app.out.data, c.out) << label;
    EXPECT_EQ(app.err.data, c.err) << label;
  }
}

// A run leaves the tree as it found it: each command line of a pair gives
// the same outcome after the other one as on a new tree.
TEST(Execute, SecondRunOnOneTreeAsOnANewOne) {
  const std::vector<std::string> pairs[][2] = {
      {{"--help"}, {"-h", "run"}},  // the help flag is not there while resolving
      {{"run", "--help"}, {"run", "a"}},
      {{"run", "-d", "x", "a"}, {"run", "a"}},
      {{"run", "a", "-d"}, {"run", "a"}},
      {{"__completeNoDesc", "r"}, {"__complete", "r"}},
      {{"__complete", "r"}, {"help", "__complete"}},
      {{"help", "run"}, {"nope"}},
  };
  // The outcome of one run, with the value of run's --dir as its action sees it.
  auto outcome = [](App& app, const std::vector<std::string>& words) {
    // Replaces the action in place, which works as the tree points at app.run. A value left over
    // from an earlier run would show here: after "run -d x a", "run a" must give "dir=" and not
    // "dir=x".
    app.run.Run = [&app](Command& c, const std::vector<std::string>& args) {
      app.ran.push_back("dir=" + c.Flags().GetString("dir").value + " " + ::testing::PrintToString(args));
    };
    app.ran.clear();
    app.out.data.clear();
    app.err.data.clear();
    bool failed = static_cast<bool>(app.program.Execute(words));
    return ::testing::PrintToString(std::make_tuple(failed, app.ran, app.out.data, app.err.data));
  };
  for (const auto& pair : pairs) {
    App first, second, both;
    std::string alone[2] = {outcome(first, pair[0]), outcome(second, pair[1])};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(outcome(both, pair[i]), alone[i]) << "run " << i + 1 << " of " << ::testing::PrintToString(pair);
    }
  }
}

// The built-in commands belong to the program: they leave the tree with it,
// and the next program adds them afresh.
TEST(Program, TakesItsCommandsAlongWhenItGoes) {
  Command root{.Use = "app"};
  Command run{.Use = "run", .Short = "Run things", .Run = [](Command&, const std::vector<std::string>&) {}};
  root.AddCommand(run);
  auto names = [&root] {
    std::vector<std::string> out;
    for (const Command* c : root.commands) out.push_back(c->Name());
    return out;
  };
  {
    StringWriter out, err;
    Program program(root, out, err);
    // The list keeps the order of adding; help sorts it by name.
    EXPECT_EQ(names(), (std::vector<std::string>{"run", "help", "completion"}));
  }
  EXPECT_EQ(names(), std::vector<std::string>{"run"});
  // The recorded longest name must shrink with the list: completion had made it 10, and run alone
  // gives 3.
  EXPECT_EQ(root.commandsMaxNameLen, 3u);

  StringWriter out, err;
  Program again(root, out, err);
  // A root without an action prints its help and reports no error. Names are padded to at least 11
  // columns plus a space, so completion, 10 letters long, is followed by two.
  ASSERT_FALSE(again.Execute({}));
  EXPECT_EQ(out.data,
            "Usage:\n"
            "  app [command]\n\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  run         Run things\n\n"
            "Flags:\n"
            "  -h, --help   help for app\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// The root has no long text, so its short one heads the help, with its own newline trimmed. An
// alias is not listed beside its command.
TEST(Execute, RootHelpListsOnlyAvailableCommands) {
  App app;
  ASSERT_FALSE(app.program.Execute({"--help"}));
  // secret is hidden; group counts as it has a runnable subcommand; the
  // longest name (alias-target, 12) sets the padding.
  EXPECT_EQ(app.out.data,
            "An app\n\n"
            "Usage:\n"
            "  app [command]\n\n"
            "Available Commands:\n"
            "  alias-target Has an alias\n"
            "  completion   Generate the autocompletion script for the specified shell\n"
            "  group        A group\n"
            "  help         Help about any command\n"
            "  run          Run things\n"
            "  show         Show things\n\n"
            "Flags:\n"
            "  -h, --help   help for app\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

// The failed lookup still counts as success for the caller. Each topic word is put in backquotes,
// or in double quotes when it contains a backquote itself.
TEST(Execute, UnknownHelpTopicGoesToStandardError) {
  App app;
  ASSERT_FALSE(app.program.Execute({"help", "no", "sec`ret"}));
  EXPECT_EQ(app.out.data, "");
  EXPECT_TRUE(app.err.data.starts_with("Unknown help topic [`no` \"sec`ret\"]\nUsage:\n  app [command]\n\n"))
      << app.err.data;
  EXPECT_TRUE(app.err.data.ends_with("Use \"app [command] --help\" for more information about a command.\n"));
}

// A root without subcommands gets no built-in ones either, so help and completion are plain
// arguments here, yet -h still works.
TEST(Execute, RootWithoutSubcommandsTakesWordsAsArguments) {
  std::vector<std::string> got;
  Command root{.Use = "solo", .Short = "Alone",
               .Run = [&](Command&, const std::vector<std::string>& args) { got = args; }};
  StringWriter out, err;
  Program program(root, out, err);
  ASSERT_FALSE(program.Execute({"x", "help", "completion"}));
  EXPECT_EQ(got, (std::vector<std::string>{"x", "help", "completion"}));
  EXPECT_TRUE(root.commands.empty());

  ASSERT_FALSE(program.Execute({"-h"}));
  EXPECT_EQ(out.data, "Alone\n\nUsage:\n  solo [flags]\n\nFlags:\n  -h, --help   help for solo\n");
}

// The marker is added when the command has a flag that is not hidden, unless Use already carries
// it or DisableFlagsInUseLine is set. The help flag does not count here, as no command line has
// been executed on this tree.
TEST(Usage, UseLineFlagsMarker) {
  struct Case {
    std::string use;
    bool hiddenFlagOnly, disable;
    std::string want;
  } cases[] = {
      {"cp", false, false, "top cp [flags]"},
      {"cp SRC DST", false, false, "top cp SRC DST [flags]"},
      {"cp [flags] SRC", false, false, "top cp [flags] SRC"},
      {"cp", false, true, "top cp"},
      {"cp", true, false, "top cp"},
  };
  for (const auto& c : cases) {
    Command top{.Use = "top"};
    Command sub{.Use = c.use, .DisableFlagsInUseLine = c.disable};
    sub.Flags().AddBool("force", "f", false, "").Hidden = c.hiddenFlagOnly;
    top.AddCommand(sub);
    EXPECT_EQ(sub.UseLine(), c.want) << c.use;
    EXPECT_EQ(sub.Name(), "cp");
  }
}

// A name is suggested when it is at most two edits from the typed word or begins with it, letter
// case aside. listtt is two edits from list but three from lint; ex is five from extract and comes
// in as a prefix.
TEST(Suggest, EditDistanceOrPrefix) {
  Command root{.Use = "app"};
  auto noop = [](Command&, const std::vector<std::string>&) {};
  Command extract{.Use = "extract", .Run = noop}, list{.Use = "list", .Run = noop},
      lint{.Use = "lint", .Run = noop}, secret{.Use = "secret", .Run = noop, .Hidden = true},
      empty{.Use = "empty"};
  for (Command* c : {&extract, &list, &lint, &secret, &empty}) root.AddCommand(*c);
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  } cases[] = {
      {"lst", {"list", "lint"}},  // lint: two substitutions
      {"LIST", {"list", "lint"}},
      {"lis", {"list", "lint"}},
      {"listtt", {"list"}},
      {"ex", {"extract"}},
      {"EXTR", {"extract"}},
      {"extarct", {"extract"}},
      {"zzz", {}},
      {"secrt", {}},  // hidden
      {"emty", {}},   // not runnable, nothing runnable below it
  };
  for (const auto& c : cases) {
    std::string want;
    for (const auto& n : c.want) want += "\t" + n + "\n";
    // The heading comes only with at least one name, so no match gives an empty text. For lst the
    // heading is followed by list and lint, each on its own line after a tab.
    if (!want.empty()) want = "\n\nDid you mean this?\n" + want;
    EXPECT_EQ(SuggestionText(root, c.typed), want) << c.typed;
  }
}

// The two bytes c3 a9 are one letter, yet turning them into e costs a substitution and a removal.
// Swapped letters cost two as well, since there is no single step for a swap.
TEST(Suggest, EditDistanceCountsBytes) {
  struct Case {
    std::string a, b;
    size_t want;
  } cases[] = {
      {"", "", 0}, {"", "abc", 3}, {"abc", "", 3}, {"list", "list", 0}, {"lst", "list", 1},
      {"kitten", "sitting", 3}, {"ab", "ba", 2}, {"\xc3\xa9", "e", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace vx::cli
