// Completion in real shells: each shell loads the script that the program
// writes, completes a few command lines in a directory with two
// subdirectories and two files, and offers what the program's request
// command replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "support/run.h"
#include "support/tempdir.h"

namespace vx {
namespace {

using testing::RunProgram;

// Wraps a string in single quotes, inside which a POSIX shell changes nothing. A single quote
// can't stand there, so it is written as: close, escaped quote, reopen. For example, it's becomes
// 'it'\''s'. An empty string becomes '', which keeps it as a word of its own.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Splits at newlines. A final newline adds no empty entry, so the reply "a\nb\n" gives two lines,
// but blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // For a last line without a newline, end is the text's size, so start moves past it and the
    // loop ends.
    start = end + 1;
  }
  return out;
}

// Takes its list by value, so the caller's copy keeps its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Gives each test a small directory to complete in. script() saves what the program prints for a
// shell, and sh() runs a real shell on it and returns the output for comparison.
class ShellCompletion : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // This override replaces the base class's set-up, so it has to call it, and does so before the
    // first use of P().
    TempDirTest::SetUp();
    std::filesystem::create_directories(P("work/sub1"));
    std::filesystem::create_directory(P("work/sub2"));
    testing::WriteFile(P("work/a.var"), "");
    testing::WriteFile(P("work/b.txt"), "");
  }

  // Writes `vxstore completion SHELL [flags]` to a file and returns its path.
  std::string script(const std::string& shell, bool descriptions = true) {
    std::vector<std::string> args = {"completion", shell};
    if (!descriptions) args.push_back("--no-descriptions");
    auto r = RunProgram(args);
    // A non-fatal check, because GoogleTest's ASSERT macros work only in functions that return
    // void.
    EXPECT_EQ(r.status, 0);
    // The name holds both the shell and the choice of descriptions, so the Bash test can have its
    // two scripts side by side.
    std::string path = P(shell + (descriptions ? ".desc" : ".nodesc") + ".script");
    testing::WriteFile(path, r.out);
    return path;
  }

  // Runs a shell command line in the directory "work", with the program on
  // PATH as vxstore; returns its standard output.
  std::string sh(const std::string& command) {
    // The scripts call the program back by name to get candidates, so the directory of the tested
    // binary goes first on PATH, ahead of a vxstore installed elsewhere.
    std::string binDir = std::filesystem::path(testing::Binary()).parent_path().string();
    // The command must be a single simple command, with or without variable settings in front.
    // PATH is set for that command alone, and the input from /dev/null keeps the shell from
    // waiting on a terminal. In a list joined with ";" the parts would not all get both.
    std::string full = "cd " + shellQuote(P("work")) + " && PATH=" + shellQuote(binDir) + ":\"$PATH\" " +
                       command + " </dev/null";
    std::string out;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Closed after reading to the end, so the shell can't be cut off while writing. The status is
    // 0 only for a normal exit with code 0.
    int status = pclose(p);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
};

const std::string kHarness = SHELL_HARNESS_DIR;

// The zsh harness's record: each line typed, with the set of candidates.
std::map<std::string, std::set<std::string>> zshCandidates(const std::string& path) {
  // A line that starts with "--- " opens the record of one typed command line, and the lines after
  // it, up to the next such mark, are its candidates.
  std::map<std::string, std::set<std::string>> got;
  std::string current;
  for (const auto& l : lines(testing::ReadFile(path))) {
    if (l.starts_with("--- ")) {
      current = l.substr(4);
      // Creates an empty set at once, so a line that was tried and offered nothing differs from
      // one that is missing from the record.
      got[current];
    } else if (!l.empty()) {
      got[current].insert(l);
    }
  }
  return got;
}

// The words in a case are the line as bash hands it to a completion function. Bash breaks words at
// "=", so "--path=" arrives as "--path" and "=", and a trailing blank adds an empty last word. The
// expected lists must be written in sorted order, since only the shell's answer is sorted.
TEST_F(ShellCompletion, Bash) {
  std::string bashScript = script("bash");
  struct Case {
    int compType;
    std::string line;
    std::vector<std::string> words, want;
  } cases[] = {
      {9, "vxstore ex", {"vxstore", "ex"}, {"extract"}},
      {9, "vxstore extract -", {"vxstore", "extract", "-"}, {"--help", "--path", "-h", "-p"}},
      {9, "vxstore extract a.var --path ", {"vxstore", "extract", "a.var", "--path", ""}, {"sub1", "sub2"}},
      {9, "vxstore extract a.var --path=", {"vxstore", "extract", "a.var", "--path", "="}, {"sub1", "sub2"}},
      {9, "vxstore extract -p s", {"vxstore", "extract", "-p", "s"}, {"sub1", "sub2"}},
      {9, "vxstore extract -psu", {"vxstore", "extract", "-psu"}, {"-psub1", "-psub2"}},
      {9, "vxstore help l", {"vxstore", "help", "l"}, {"list"}},
      {9, "vxstore list ", {"vxstore", "list", ""}, {"a.var", "b.txt", "sub1", "sub2"}},
      {9, "vxstore list a.var ", {"vxstore", "list", "a.var", ""}, {}},
      {9, "vxstore lst ", {"vxstore", "lst", ""}, {}},
      // Tab pressed twice: the list shows the descriptions.
      {63,
       "vxstore extract -",
       {"vxstore", "extract", "-"},
       {"--help  (help for extract)", "--path  (Specify a path where the VArch should be extracted)",
        "-h      (help for extract)", "-p      (Specify a path where the VArch should be extracted)"}},
      {63, "vxstore ex", {"vxstore", "ex"}, {"extract"}},
  };
  for (const auto& c : cases) {
    // The harness takes the script, the completion type, the whole line and then its words, in
    // that order.
    std::string cmd = "bash " + shellQuote(kHarness + "/bash_complete.bash") + " " + shellQuote(bashScript) + " " +
                      std::to_string(c.compType) + " " + shellQuote(c.line);
    for (const auto& w : c.words) cmd += " " + shellQuote(w);
    EXPECT_EQ(sorted(lines(sh(cmd))), c.want) << c.line << " (COMP_TYPE " << c.compType << ")";
  }

  // Without descriptions the candidates stay bare even for the type that lists them, 63.
  std::string plain = script("bash", false);
  std::string cmd = "bash " + shellQuote(kHarness + "/bash_complete.bash") + " " + shellQuote(plain) +
                    " 63 'vxstore extract -' vxstore extract -";
  EXPECT_EQ(sorted(lines(sh(cmd))), (std::vector<std::string>{"--help", "--path", "-h", "-p"}));
}

// One zsh run handles all the lines and writes its record to zsh.out. The answers are sets, so the
// order in which zsh offers them is not tested.
TEST_F(ShellCompletion, Zsh) {
  struct Case {
    std::string line;
    std::set<std::string> want;
  } cases[] = {
      {"vxstore ex", {"extract"}},
      {"vxstore extract -", {"--help", "--path", "-h", "-p"}},
      {"vxstore extract a.var --path ", {"sub1", "sub2"}},
      {"vxstore extract a.var --path=", {"sub1", "sub2"}},
      {"vxstore help l", {"list"}},
      {"vxstore list ", {"a.var", "b.txt", "sub1", "sub2"}},
      {"vxstore list a.var ", {}},
  };
  // The -f option skips the user's startup files, whose settings could change the completion.
  std::string cmd = "zsh -f " + shellQuote(kHarness + "/zsh_complete.zsh") + " " + shellQuote(P("zsh.out")) + " " +
                    shellQuote(script("zsh"));
  for (const auto& c : cases) cmd += " " + shellQuote(c.line);
  sh(cmd);

  auto got = zshCandidates(P("zsh.out"));
  for (const auto& c : cases) {
    // This has to come before got[c.line], which would add a missing line with an empty set and
    // let the case that expects no candidates pass.
    ASSERT_TRUE(got.contains(c.line)) << c.line;
    EXPECT_EQ(got[c.line], c.want) << c.line;
  }
}

// Fish prints each candidate with its description after a tab. For a value joined to its flag it
// returns the whole word, so "-psu" gives "-psub1/" and not "sub1/".
TEST_F(ShellCompletion, Fish) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"vxstore ex", {"extract\tExtract a VArchive"}},
      {"vxstore extract -",
       {"--help\thelp for extract", "--path\tSpecify a path where the VArch should be extracted",
        "-h\thelp for extract", "-p\tSpecify a path where the VArch should be extracted"}},
      {"vxstore extract a.var --path ", {"sub1/\tDirectory", "sub2/\tDirectory"}},
      {"vxstore extract a.var --path=", {"--path=sub1/\tDirectory", "--path=sub2/\tDirectory"}},
      {"vxstore extract -psu", {"-psub1/\tDirectory", "-psub2/\tDirectory"}},
      {"vxstore help l", {"list\tList files in a VArchive"}},
      {"vxstore list ", {"a.var", "b.txt", "sub1/", "sub2/"}},
      {"vxstore list a.var ", {}},
  };
  std::string desc = script("fish");
  for (const auto& c : cases) {
    // Quoted twice: the inner quotes are read by fish, the outer ones by the shell that starts it.
    std::string cmd = "fish --no-config -c " +
                      shellQuote("source " + shellQuote(desc) + "; complete --do-complete " + shellQuote(c.line));
    // Both sides are sorted, so the cases can be listed in any order here, unlike in the Bash
    // table.
    EXPECT_EQ(sorted(lines(sh(cmd))), sorted(c.want)) << c.line;
  }

  std::string cmd = "fish --no-config -c " +
                    shellQuote("source " + shellQuote(script("fish", false)) + "; complete --do-complete 'vxstore ex'");
  EXPECT_EQ(lines(sh(cmd)), (std::vector<std::string>{"extract"}));
}

// What `cmake --install` puts under a prefix is found by each shell there.
TEST_F(ShellCompletion, InstalledScriptsLoad) {
  std::string prefix = P("prefix");
  // Installs from the build directory into a prefix under the test's temporary directory, so
  // nothing on the system changes. The progress output is dropped; a failed install still shows
  // through the exit status that sh() checks.
  sh(shellQuote(CMAKE_COMMAND_PATH) + " --install " + shellQuote(UNVARCH_BUILD_DIR) + " --prefix " +
     shellQuote(prefix) + " >/dev/null");
  // The link holds a bare file name, not an absolute path, so it still works when the installed
  // tree is moved.
  EXPECT_EQ(std::filesystem::read_symlink(prefix + "/bin/vxstore"), "unvarch");
  EXPECT_TRUE(testing::ReadFile(prefix + "/share/man/man1/vxstore.1").starts_with(".TH VXSTORE 1 "));

  std::string share = shellQuote(prefix + "/share");
  // Nothing loads the script directly: bash-completion has to find it by command name under
  // XDG_DATA_DIRS. "complete -p" then prints the registration, which exists only if the script was
  // loaded.
  EXPECT_EQ(sh("XDG_DATA_DIRS=" + share +
               " bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader vxstore; "
               "complete -p vxstore'"),
            "complete -F __vxstore_complete vxstore\n");

  // The home, configuration and data directories all point into the temporary directory, so fish
  // can't pick up the user's own completions in place of the installed one.
  std::string home = shellQuote(P("home"));
  EXPECT_EQ(sh("HOME=" + home + " XDG_CONFIG_HOME=" + home + " XDG_DATA_HOME=" + home + " XDG_DATA_DIRS=" + share +
               " fish -c 'complete --do-complete \"vxstore ex\"'"),
            "extract\tExtract a VArchive\n");

  // Here the harness gets the installed directory of functions instead of a script file.
  sh("zsh -f " + shellQuote(kHarness + "/zsh_complete.zsh") + " " + shellQuote(P("zsh.out")) + " " +
     shellQuote(prefix + "/share/zsh/site-functions") + " 'vxstore ex'");
  // Comparing the whole map also checks that the record was written anew with this one line.
  EXPECT_EQ(zshCandidates(P("zsh.out")), (std::map<std::string, std::set<std::string>>{{"vxstore ex", {"extract"}}}));
}

// No PowerShell here: run the request that the script makes and read the
// reply the way the script does.
TEST_F(ShellCompletion, PowerShellRequests) {
  // Each variant of the script names its own request command. The test takes the name from the
  // script's text and calls the program with it, so a script that asks for the wrong one is
  // caught.
  for (bool descriptions : {true, false}) {
    std::string text = testing::ReadFile(script("powershell", descriptions));
    std::smatch m;
    // The match results point into text, so text has to be a variable that outlives them and can't
    // be a temporary.
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\$request = '([^']+)')")));
    std::string request = m[1];
    EXPECT_EQ(request, descriptions ? "__complete" : "__completeNoDesc");

    struct Case {
      std::vector<std::string> words;
      std::vector<std::string> candidates;
      std::string directive;
    } cases[] = {
        {{"ex"}, {"extract\tExtract a VArchive"}, ":words"},
        {{"extract", "-"},
         {"--help\thelp for extract", "-h\thelp for extract",
          "--path\tSpecify a path where the VArch should be extracted",
          "-p\tSpecify a path where the VArch should be extracted"},
         ":words"},
        {{"extract", "a.var", "--path", ""}, {}, ":dirs"},
        {{"extract", "a.var", "--path="}, {}, ":dirs"},
        {{"help", "l"}, {"list\tList files in a VArchive"}, ":words"},
        {{"list", ""}, {}, ":files"},
    };
    for (const auto& c : cases) {
      std::vector<std::string> args = {request};
      args.insert(args.end(), c.words.begin(), c.words.end());
      auto r = RunProgram(args);
      EXPECT_EQ(r.status, 0);
      std::vector<std::string> reply = lines(r.out);
      // Stops before back() and pop_back(), which are undefined on an empty list.
      ASSERT_FALSE(reply.empty());
      // The last line of a reply is a directive, and the lines before it are candidates. For
      // ":dirs" and ":files" there are none, as the script itself has to offer the paths.
      EXPECT_EQ(reply.back(), c.directive);
      reply.pop_back();
      std::vector<std::string> want = c.candidates;
      if (!descriptions) {
        // Cuts the expected text at the tab: "extract\tExtract a VArchive" becomes "extract".
        for (auto& w : want) w = w.substr(0, w.find('\t'));
      }
      // Compared without sorting, so the order of the reply counts: "--help", "-h", "--path",
      // "-p".
      EXPECT_EQ(reply, want) << ::testing::PrintToString(c.words);
      if (c.directive != ":words") {
        // The program's reply alone doesn't complete paths, so the script must mention the
        // directive in quotes to act on it.
        EXPECT_NE(text.find("'" + c.directive + "'"), std::string::npos) << "script ignores " << c.directive;
      }
    }
  }
}

}  // namespace
}  // namespace vx
