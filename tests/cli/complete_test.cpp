// Completion requests: what the request command replies for a command line,
// and the scripts it is asked for by shell.
#include "cli/complete.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace {

// app
// ├── get FILE... (-o/--out string, completes directories; -f/--force)
// ├── group (no action)
// │   └── inner
// └── secret (hidden)
struct App {
  Action noop = [](Command&, const std::vector<std::string>&) {};
  Command root{.Use = "app", .Short = "An app"};
  Command get{.Use = "get", .Short = "Get files", .Args = MinimumNArgs(1), .Run = noop,
              .Complete = [](Command&, const std::vector<std::string>& args, const std::string&) {
                return Completions{{}, args.empty() ? Directive::Files : Directive::Words};
              }};
  Command group{.Use = "group", .Short = "Several\tthings\nat once"};
  Command inner{.Use = "inner", .Short = "Inside", .Run = noop};
  Command secret{.Use = "secret", .Short = "Hidden", .Run = noop, .Hidden = true};
  StringWriter out, err;
  Program program{tree(), out, err};

  Command& tree() {
    get.Flags().AddString("out", "o", "", "output directory").Complete = Directive::Dirs;
    get.Flags().AddBool("force", "f", false, "overwrite");
    root.AddCommand(get);
    root.AddCommand(group);
    group.AddCommand(inner);
    root.AddCommand(secret);
    return root;
  }
};

const std::string kRootCommands =
    "completion\tGenerate the autocompletion script for the specified shell\n"
    "get\tGet files\n"
    "group\tSeveral things at once\n"
    "help\tHelp about any command\n";

TEST(CompleteRequest, Replies) {
  const std::string getFlags =
      "--force\toverwrite\n-f\toverwrite\n--help\thelp for get\n-h\thelp for get\n"
      "--out\toutput directory\n-o\toutput directory\n";
  struct Case {
    std::vector<std::string> words;
    std::string reply;
  } cases[] = {
      {{"__complete"}, kRootCommands + ":words\n"},
      {{"__complete", ""}, kRootCommands + ":words\n"},
      {{"__complete", "g"}, "get\tGet files\ngroup\tSeveral things at once\n:words\n"},
      {{"__complete", "se"}, ":words\n"},  // hidden
      {{"__complete", "nope", ""}, ":words\n"},
      {{"__complete", "--help"}, "--help\thelp for app\n:words\n"},  // not a flag of the request
      {{"__complete", "group", ""}, "inner\tInside\n:words\n"},
      {{"__complete", "group", "inner", ""}, ":words\n"},
      {{"__complete", "completion", "z"}, "zsh\tGenerate the autocompletion script for zsh\n:words\n"},
      {{"__complete", "completion", "zsh", "--n"}, "--no-descriptions\tdisable completion descriptions\n:words\n"},
      // Flags and their values.
      {{"__complete", "get", "-"}, getFlags + ":words\n"},
      {{"__complete", "get", "--o"}, "--out\toutput directory\n:words\n"},
      {{"__complete", "get", "-o", ""}, ":dirs\n"},
      {{"__complete", "get", "--out", "x"}, ":dirs\n"},
      {{"__complete", "get", "-fo", ""}, ":dirs\n"},
      {{"__complete", "get", "--out=x"}, ":dirs\n"},
      {{"__complete", "get", "-o="}, ":dirs\n"},
      {{"__complete", "get", "--force="}, ":words\n"},
      // Positional arguments: the command's own completer.
      {{"__complete", "get", ""}, ":files\n"},
      {{"__complete", "get", "-f", "--out", "d", ""}, ":files\n"},
      {{"__complete", "get", "-od", ""}, ":files\n"},
      {{"__complete", "get", "--", "-"}, ":files\n"},
      {{"__complete", "get", "a", ""}, ":words\n"},
      // help completes command names below the words before.
      {{"__complete", "help", ""}, kRootCommands + ":words\n"},
      {{"__complete", "help", "gr"}, "group\tSeveral things at once\n:words\n"},
      {{"__complete", "help", "group", ""}, "inner\tInside\n:words\n"},
      {{"__complete", "help", "nope", ""}, ":words\n"},
      {{"__complete", "help", "get", ""}, ":words\n"},
      {{"__completeNoDesc", "g"}, "get\ngroup\n:words\n"},
      {{"__completeNoDesc", "get", "--f"}, "--force\n:words\n"},
  };
  for (const auto& c : cases) {
    App app;
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_FALSE(app.program.Execute(c.words)) << label;
    EXPECT_EQ(app.out.data, c.reply) << label;
    EXPECT_EQ(app.err.data, "") << label;
  }
}

// A value joined to its flag completes after the flag's part of the word;
// the reply names that part unless it ends at the first "=", which the
// scripts find themselves.
TEST(CompleteRequest, ValueJoinedToItsFlag) {
  struct Case {
    std::vector<std::string> words;
    std::string reply;
  } cases[] = {
      {{"__complete", "get", "-od"}, ":dirs -o\n"},
      {{"__complete", "get", "-fod"}, ":dirs -fo\n"},
      {{"__complete", "get", "-od=x"}, ":dirs -o\n"},  // "=" belongs to the value
      {{"__complete", "get", "-o=d"}, ":dirs\n"},
      {{"__complete", "get", "-fo=d"}, ":dirs\n"},
      {{"__complete", "get", "--out=d"}, ":dirs\n"},
      {{"__complete", "get", "a", "-od"}, ":dirs -o\n"},
      {{"__complete", "get", "--", "-od"}, ":files\n"},  // positional after "--"
      {{"__complete", "get", "-fd"}, ":words\n"},        // no flag d
      {{"__complete", "get", "-xo"}, ":words\n"},        // o is the value of unknown x
      // An unknown flag is taken to want a value, as when finding the command.
      {{"__complete", "get", "--nope", ""}, ":words\n"},
      {{"__complete", "get", "--nope", "x", ""}, ":files\n"},
  };
  for (const auto& c : cases) {
    App app;
    std::string label = ::testing::PrintToString(c.words);
    EXPECT_FALSE(app.program.Execute(c.words)) << label;
    EXPECT_EQ(app.out.data, c.reply) << label;
  }
  EXPECT_EQ(FormatReply(Completions{{Candidate{"a", "b"}}, Directive::Files, "-i"}, false), "a\n:files -i\n");
}

// The same words through parsing, finding the command and completion: each
// case is the command that runs and the words that it receives, which must
// also be the command whose completer is asked, with the same words.
//
// tool [-f/--force] [-o/--out DIR] [-n/--name NAME] WORD...
// └── sub (takes its words unparsed)
TEST(FlagWords, ParsingResolutionAndCompletionAgree) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> args;
  } cases[] = {
      {{"-f", "sub", "x"}, "tool sub", {"-f", "x"}},  // a flag before the subcommand's name
      {{"--force", "sub"}, "tool sub", {"--force"}},
      {{"-f=false", "sub"}, "tool sub", {"-f=false"}},
      {{"-o", "sub"}, "tool", {}},
      {{"--out", "sub", "sub", "x"}, "tool sub", {"--out", "sub", "x"}},
      {{"-o", "-f", "sub"}, "tool sub", {"-o", "-f"}},
      {{"--name", "--", "sub"}, "tool sub", {"--name", "--"}},
      // Groups of shorthands: the last letter's value is the next word, or
      // the rest of the group.
      {{"-fo", "sub", "a"}, "tool", {"a"}},
      {{"-of", "sub"}, "tool sub", {"-of"}},
      {{"-osub", "a"}, "tool", {"a"}},
      {{"-fnsub", "sub"}, "tool sub", {"-fnsub"}},
      {{"-o=x", "sub"}, "tool sub", {"-o=x"}},
      {{"--out=sub", "a"}, "tool", {"a"}},
      {{"--", "sub"}, "tool", {"sub"}},
      {{"-", "", "sub"}, "tool sub", {"-", ""}},
      {{"a", "sub"}, "tool", {"a", "sub"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran, asked;
    auto note = [](std::vector<std::string>& to, const Command& cmd, const std::vector<std::string>& args) {
      to.push_back(cmd.CommandPath() + ": " + ::testing::PrintToString(args));
    };
    Action run = [&](Command& cmd, const std::vector<std::string>& args) { note(ran, cmd, args); };
    Completer complete = [&](Command& cmd, const std::vector<std::string>& args, const std::string&) {
      note(asked, cmd, args);
      return Completions{};
    };
    Command root{.Use = "tool", .Args = MinimumNArgs(0), .Run = run, .Complete = complete};
    Command sub{.Use = "sub", .Run = run, .DisableFlagParsing = true, .Complete = complete};
    root.Flags().AddBool("force", "f", false, "");
    root.Flags().AddString("out", "o", "", "").Complete = Directive::Dirs;
    root.Flags().AddString("name", "n", "", "");
    root.AddCommand(sub);
    StringWriter out, err;
    Program program(root, out, err);

    std::string label = ::testing::PrintToString(c.words);
    std::string want = c.path + ": " + ::testing::PrintToString(c.args);
    EXPECT_EQ(root.Find(c.words).cmd->CommandPath(), c.path) << label;
    EXPECT_FALSE(program.Execute(c.words)) << label << ": " << err.data;
    EXPECT_EQ(ran, std::vector<std::string>{want}) << label;
    std::vector<std::string> request = {"__complete"};
    request.insert(request.end(), c.words.begin(), c.words.end());
    request.push_back("");
    EXPECT_FALSE(program.Execute(request)) << label;
    EXPECT_EQ(asked, std::vector<std::string>{want}) << label;
  }
}

TEST(CompleteRequest, ExistsOnlyWhenCalled) {
  App app;
  ASSERT_FALSE(app.program.Execute({"help", "__complete"}));
  EXPECT_TRUE(app.err.data.starts_with("Unknown help topic [`__complete`]\n")) << app.err.data;
  for (const Command* c : app.root.commands) EXPECT_NE(c->Name(), "__complete");

  App other;
  EXPECT_FALSE(other.program.Execute({"-h", "__complete"}));
  EXPECT_EQ(other.out.data.find("__complete"), std::string::npos);
}

TEST(CompletionScripts, NameAndRequestFilledIn) {
  struct Case {
    std::string shell, registration;
  } cases[] = {
      {"bash", "complete -F __my_app_complete my-app\n"},
      {"zsh", "compdef _my_app my-app\n"},
      {"fish", "complete -c my-app -f -a '(__my_app_complete)'\n"},
      {"powershell", "Register-ArgumentCompleter -Native -CommandName 'my-app'"},
  };
  for (const auto& c : cases) {
    std::string with = CompletionScript(c.shell, "my-app", true);
    std::string without = CompletionScript(c.shell, "my-app", false);
    EXPECT_NE(with.find(c.registration), std::string::npos) << c.shell;
    EXPECT_NE(with.find(" __complete "), std::string::npos) << c.shell;
    EXPECT_EQ(with.find("__completeNoDesc"), std::string::npos) << c.shell;
    EXPECT_NE(without.find("__completeNoDesc"), std::string::npos) << c.shell;
    for (const char* field : {"@NAME@", "@FUNC@", "@REQUEST@"}) {
      EXPECT_EQ(with.find(field), std::string::npos) << c.shell << ": " << field << " left unfilled";
    }
  }
  EXPECT_EQ(CompletionScript("tcsh", "my-app", true), "");
}

}  // namespace
}  // namespace vx::cli
