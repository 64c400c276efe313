// Flag parsing: long and short forms, values, "--", and every error text.
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace vx::cli {
namespace {

// help/h and verbose/v are booleans, path/p a string defaulting to ".",
// quiet a boolean without shorthand.
FlagSet sampleSet() {
  // Every call builds a new set because Parse stores what it reads in the FlagSet itself, where
  // the getters find it later. With one set shared by the cases, a path given in one would still
  // be there in the next.
  FlagSet fs;
  fs.AddBool("help", "h", false, "help for app");
  fs.AddString("path", "p", ".", "where to go");
  fs.AddBool("verbose", "v", false, "say more");
  fs.AddBool("quiet", "", false, "say less");
  return fs;
}

// Parse takes flags out of the words wherever they stand and returns the rest in order. In
// "-vpout" the boolean v takes no value, so p is read next and, being a string flag, takes the
// remaining "out". "--path=x=y" splits at the first "=", giving "x=y". After "--" nothing is a
// flag, so a second "--" stays as an argument.
TEST(FlagParse, ValuesAndPositionals) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> args;
    std::string path;
    bool help, verbose;
  } cases[] = {
      {{}, {}, ".", false, false},
      {{"a", "--path", "x", "b"}, {"a", "b"}, "x", false, false},
      {{"--path=x=y"}, {}, "x=y", false, false},
      {{"--path="}, {}, "", false, false},
      {{"--path", ""}, {}, "", false, false},
      {{"-p", "x"}, {}, "x", false, false},
      {{"-px"}, {}, "x", false, false},
      {{"-p=x"}, {}, "x", false, false},
      {{"--path", "-h"}, {}, "-h", false, false},  // a value may look like a flag
      {{"-hv"}, {}, ".", true, true},
      {{"-vpout", "a"}, {"a"}, "out", false, true},
      {{"-vh=false"}, {}, ".", false, true},
      {{"--help=false", "a"}, {"a"}, ".", false, false},
      {{"--help=T", "-v=0"}, {}, ".", true, false},
      {{"--help", "--help=0"}, {}, ".", false, false},  // the last one wins
      {{"a", "--", "-h", "--path", "--"}, {"a", "-h", "--path", "--"}, ".", false, false},
      {{"-", "", "x"}, {"-", "", "x"}, ".", false, false},
  };
  for (const auto& c : cases) {
    FlagSet fs = sampleSet();
    auto [args, err] = fs.Parse(c.words);
    std::string label = ::testing::PrintToString(c.words);
    // A failed parse ends the whole test here, since the values checked below would mean nothing.
    ASSERT_FALSE(err) << label << ": " << err.Message();
    EXPECT_EQ(args, c.args) << label;
    EXPECT_EQ(fs.GetString("path").value, c.path) << label;
    EXPECT_EQ(fs.GetBool("help").value, c.help) << label;
    EXPECT_EQ(fs.GetBool("verbose").value, c.verbose) << label;
  }
}

// In a group of short flags the message quotes the group from the failing letter on: "-hxv"
// accepts h, then fails at x and reports "-xv".
TEST(FlagParse, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"a", "--nope=3"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-hxv"}, "unknown shorthand flag: 'x' in -xv"},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9"},
      {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"--path"}, "flag needs an argument: --path"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"-vp"}, "flag needs an argument: 'p' in -p"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--help=maybe"}, "invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": not a boolean"},
      {{"-h="}, "invalid argument \"\" for \"-h, --help\" flag: parsing \"\": not a boolean"},
      {{"--quiet=yes"}, "invalid argument \"yes\" for \"--quiet\" flag: parsing \"yes\": not a boolean"},
      {{"--", "--nope"}, ""},
  };
  for (const auto& c : cases) {
    FlagSet fs = sampleSet();
    // Message() is empty when there is no error, which lets the last case, where "--nope" follows
    // "--", share the table.
    EXPECT_EQ(fs.Parse(c.words).err.Message(), c.err) << ::testing::PrintToString(c.words);
  }
}

// ParseBool returns an optional, so a refused spelling is distinct from false: comparing nullopt
// with false fails. Case matters too, as "TRUE" and "True" pass but "tRUE" does not.
TEST(FlagParse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
}

// The getters report an error both for a name that was never added and for a flag of the other
// type.
TEST(FlagSet, TypedGettersRefuseOtherFlags) {
  FlagSet fs = sampleSet();
  EXPECT_TRUE(fs.GetString("help").err);
  EXPECT_TRUE(fs.GetString("missing").err);
  EXPECT_TRUE(fs.GetBool("path").err);
  EXPECT_FALSE(fs.GetString("path").err);
}

TEST(FlagSet, UsageListIsSortedAlignedAndSkipsHiddenFlags) {
  FlagSet fs = sampleSet();
  // An empty shorthand leaves blanks where "-x, " would stand, and an empty default is left out of
  // the description.
  fs.AddString("name", "", "", "no default shown");
  fs.AddString("quote", "q", "a\"b", "default quoted");
  // The flag is hidden after it has been added, through what AddBool returns. That has to refer to
  // the flag stored in the set, or Usages would still list it.
  fs.AddBool("zzz", "z", false, "hidden").Hidden = true;
  EXPECT_EQ(fs.Usages(),
            "  -h, --help           help for app\n"
            "      --name string    no default shown\n"
            "  -p, --path string    where to go (default \".\")\n"
            "      --quiet          say less\n"
            "  -q, --quote string   default quoted (default \"a\\\"b\")\n"
            "  -v, --verbose        say more\n");
  EXPECT_TRUE(fs.HasVisible());

  // Hidden flags alone count as nothing to show, so HasVisible is false and the list is empty.
  FlagSet hiddenOnly;
  hiddenOnly.AddBool("secret", "", false, "").Hidden = true;
  EXPECT_FALSE(hiddenOnly.HasVisible());
  EXPECT_EQ(hiddenOnly.Usages(), "");
}

}  // namespace
}  // namespace vx::cli
