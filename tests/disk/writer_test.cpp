// The disk writer on its own: where entries land and whether they may be
// made there, told by the outcome of each entry. Paths are absolute below a
// temporary directory; neither the working directory nor the creation mask
// is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fs_expect.h"
#include "support/tempdir.h"
#include "disk/writer.h"
#include "support/tree.h"

namespace vx::varchive {
namespace {

using vx::testing::ExpectFile;
using vx::testing::ExpectMissing;
using vx::testing::WriteFile;

// The cases send entries one after another through a DiskWriter rooted in a directory of their
// own, then compare what each call reports with what is left on disk. Containment entries share
// one writer and one tree per case, so a link or file made earlier decides the fate of a later
// entry, and their order matters. The route cases work on strings alone. The last suite places an
// entry, makes it directly or in two steps, takes it back, and compares tree listings from before
// and after.
struct Entry {
  EntryKind kind;
  // Appended to the destination prefix as it stands, so it may hold "..", doubled separators or a
  // leading slash.
  std::string path;
  std::string target;  // of a link
};
Entry F(std::string p) { return {EntryKind::File, std::move(p), {}}; }
Entry D(std::string p) { return {EntryKind::Dir, std::move(p), {}}; }
Entry L(std::string p, std::string t) { return {EntryKind::Link, std::move(p), std::move(t)}; }

// Entry paths are below out/, but the paths in present and missing are below the temporary
// directory. That is how a case names an escape: "x" in missing is a file beside out/, and "out/a"
// one inside it.
struct ContainCase {
  const char* name;
  std::function<void(const std::string& root)> before;  // builds on disk first
  std::vector<Entry> entries;
  std::vector<std::string> outcomes;  // one per entry
  std::vector<std::string> present;   // files that hold "x"
  std::vector<std::string> missing;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter
// instead of its raw bytes.
void PrintTo(const ContainCase& c, std::ostream* os) { *os << c.name; }

class Containment : public vx::testing::TempDirTest, public ::testing::WithParamInterface<ContainCase> {
 protected:
  // Makes every entry, a file with content "x"; tells each outcome, with
  // the temporary directory left out of error texts.
  std::vector<std::string> Make(const std::vector<Entry>& entries) {
    std::string root = P("");
    DiskWriter w(root + "out/");
    std::vector<std::string> told;
    for (const Entry& e : entries) {
      FileSpec spec;
      spec.Path = root + "out/" + e.path;
      spec.Kind = e.kind;
      spec.Type = KindText(e.kind);
      spec.Meta.Mode = e.kind == EntryKind::File ? 0644 : 0755;
      spec.Meta.LinkDest = e.target;
      // Placed directly before it is made, not all entries up front: the placement has to see the
      // links and files that earlier entries left.
      Placement p = w.Place(spec);
      Undo undo;
      NewFile f;
      Outcome o = w.Make(spec, p, true, undo, f);
      // Fill means the file is open and still lacks its content. Finishing it gives the outcome
      // that is told, so a complete file reads "created" like a directory or link.
      if (o.kind == Outcome::Kind::Fill) {
        EXPECT_FALSE(f.file.Write("x"));
        o = FinishFile(f, spec.Path);
      }
      std::string text;
      switch (o.kind) {
        case Outcome::Kind::Created:
          text = "created";
          break;
        case Outcome::Kind::Skipped:
          text = "skipped";
          break;
        default:
          text = std::string(o.lead) + o.err.Message();
          // An error may name the root more than once, so the search repeats until none is left.
          // What remains is stable between runs, such as "symlink t out/a/..: file exists".
          for (size_t at; (at = text.find(root)) != std::string::npos;) text.erase(at, root.size());
      }
      told.push_back(text);
    }
    // Settling comes after the last entry, and its outcomes belong to no single entry, so one that
    // comes back fails the test here instead of joining the list.
    for (const Outcome& o : w.Settle()) ADD_FAILURE() << o.err.Message();
    return told;
  }
};

// The victim's content and its mode 0600 are checked again at the end. Entries write "x" and files
// ask for 0644, so a write or a mode change that followed a link to it would show.
TEST_P(Containment, NothingIsMadeOutsideOrThroughALink) {
  const ContainCase& c = GetParam();
  std::filesystem::create_directory(P("outside"));
  WriteFile(P("outside/victim"), "keep");
  chmod(P("outside/victim").c_str(), 0600);
  if (c.before) c.before(P(""));
  EXPECT_EQ(Make(c.entries), c.outcomes);
  for (const auto& p : c.present) ExpectFile(P(p), "x", 0644);
  for (const auto& p : c.missing) ExpectMissing(P(p));
  ExpectFile(P("outside/victim"), "keep", 0600);
  struct stat st;
  ASSERT_EQ(stat(P("outside").c_str(), &st), 0);
  // The directory was created with the default 0777, so 0755 relies on a umask of 022.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

void mkdirs(const std::string& p) { std::filesystem::create_directories(p); }
// A relative target is resolved from the directory that holds the link, not from the working
// directory. A failed assertion returns from this helper only; the case goes on.
void link(const std::string& target, const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }

// Three results recur. An entry is skipped when its path climbs above out/ or when a link stands
// on its way, even if a later ".." leaves that link again: "l/../x" is skipped although it spells
// out/x. A file is also skipped when its own name is a link. A link or directory whose name is
// taken fails with "file exists" instead. Parts cancelled by ".." are not created: "a/../b" makes
// out/b and no out/a.
INSTANTIATE_TEST_SUITE_P(
    DiskWriter, Containment,
    ::testing::Values(
        ContainCase{"DotDot", {}, {F("../x")}, {"skipped"}, {}, {"x"}},
        ContainCase{"DotDotDeeper", {}, {F("a/../../x")}, {"skipped"}, {}, {"x", "out/a"}},
        ContainCase{"DotDotStayingInside", {}, {F("a/../b")}, {"created"}, {"out/b"}, {"out/a"}},
        ContainCase{"DotDotAsLastPart", {}, {F(".."), L("a/..", "t")},
                    {"skipped", "symlink t out/a/..: file exists"}, {}, {}},
        ContainCase{"DotsAndSeparators", {}, {F("./a/.//b")}, {"created"}, {"out/a/b"}, {}},
        ContainCase{"AbsolutePathLandsInside", {}, {F("/a")}, {"created"}, {"out/a"}, {}},
        ContainCase{"LinkThenFileThroughIt", {}, {L("l", "../outside"), F("l/x")}, {"created", "skipped"}, {},
                    {"outside/x"}},
        ContainCase{"LinkThenDeepFileThroughIt", {}, {L("l", "../outside"), F("l/new/x")},
                    {"created", "skipped"}, {}, {"outside/new"}},
        ContainCase{"LinkThenDirectoryThroughIt", {}, {L("l", "../outside"), D("l/d")}, {"created", "skipped"},
                    {}, {"outside/d"}},
        ContainCase{"LinkThenLinkThroughIt", {}, {L("l", "../outside"), L("l/m", "victim")},
                    {"created", "skipped"}, {}, {"outside/m"}},
        ContainCase{"FileThroughPathThenLink", {}, {F("l/x"), L("l", "../outside")},
                    {"created", "symlink ../outside out/l: file exists"}, {"out/l/x"}, {}},
        ContainCase{"LinkThenFileOntoIt", {}, {L("l", "../outside/victim"), F("l")}, {"created", "skipped"}, {},
                    {}},
        ContainCase{"FileThenLinkOntoIt", {}, {F("l"), L("l", "../outside/victim")},
                    {"created", "symlink ../outside/victim out/l: file exists"}, {"out/l"}, {}},
        ContainCase{"LinkThenDirectoryOntoIt", {}, {L("l", "../outside"), D("l")},
                    {"created", "mkdir out/l: file exists"}, {}, {}},
        ContainCase{"LinkAlreadyAtFilePath",
                    [](const std::string& r) {
                      mkdirs(r + "out");
                      link("../outside/victim", r + "out/f");
                    },
                    {F("f")}, {"skipped"}, {}, {}},
        ContainCase{"DanglingLinkAlreadyAtFilePath",
                    [](const std::string& r) {
                      mkdirs(r + "out");
                      // The target does not exist, so an open that creates and follows links would
                      // make outside/new. The missing list catches that.
                      link("../outside/new", r + "out/f");
                    },
                    {F("f")}, {"skipped"}, {}, {"outside/new"}},
        ContainCase{"LinkAlreadyOnTheWay",
                    [](const std::string& r) {
                      mkdirs(r + "out/a");
                      // Two steps up, because this link sits in out/a and not directly in out/.
                      link("../../outside", r + "out/a/l");
                    },
                    {F("a/l/x")}, {"skipped"}, {}, {"outside/x"}},
        ContainCase{"MissingThenUpThroughLink", {}, {L("l", "../outside"), F("n/../l/x")},
                    {"created", "skipped"}, {}, {"outside/x", "out/n"}},
        ContainCase{"UpOntoLink", {}, {L("l", "../outside/victim"), F("a/../l")}, {"created", "skipped"}, {},
                    {"out/a"}},
        ContainCase{"LinkLeftAgainByDotDot", {}, {L("l", "../outside/sub"), F("l/../x"), D("l/../d")},
                    {"created", "skipped", "skipped"}, {}, {"out/x", "x", "out/d"}},
        ContainCase{"DestinationMayBeALink",
                    [](const std::string& r) {
                      mkdirs(r + "real");
                      // Only links below the destination stop an entry. The destination itself may
                      // be one, so the file lands in real/a/f.
                      link("real", r + "out");
                    },
                    {F("a/f")}, {"created"}, {"real/a/f"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where an entry lands, before anything on disk is asked: the parts to walk
// and whether a ".." climbs out, for the destination prefix "out/".
TEST(RouteOf, ResolvesLexically) {
  struct Case {
    std::string rel;
    // When true, the last part joins the directories to walk and the name stays empty: "a/b/c"
    // gives a, b, c instead of a, b and the name c.
    bool wholeIsDir;
    bool outside;
    std::vector<std::string> dirs;
    std::string name;
  };
  const Case cases[] = {
      {"a/b/c", false, false, {"a", "b"}, "c"},
      {"a/b/c", true, false, {"a", "b", "c"}, ""},
      {"./a//b/", false, false, {"a", "b"}, "."},
      {"a/../b", false, false, {}, "b"},
      {"a/../../b", false, true, {}, ""},
      {"..", false, true, {}, ".."},
      {"/a", false, false, {}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    // The 4 passed below is the length of "out/", where the entry's own part begins. Change both
    // together.
    std::string joined = "out/" + c.rel;
    Route r = RouteOf(joined, 4, c.wholeIsDir);
    EXPECT_EQ(r.outside, c.outside);
    // A route that climbs out is not walked, so for those rows only the flag is compared.
    if (c.outside) continue;
    std::vector<std::string> dirs;
    for (const Step& s : r.dirs) dirs.emplace_back(s.name);
    EXPECT_EQ(dirs, c.dirs);
    EXPECT_EQ(std::string(r.name), c.name);
  }
}

// Placing changes nothing; making records what it made, and taking that
// back leaves the tree as placing found it. A file asked not to replace
// what stands at its name makes nothing there.
class MakeAndTakeBack : public vx::testing::TempDirTest {};

// The made column adds the directories recorded in the undo to the entry itself. For "p/q/r/s"
// with p present, q, r and s are new, which gives 3, while found is 1 for p. A directory already
// there records 0, so taking back leaves it alone.
TEST_F(MakeAndTakeBack, UndoRemovesExactlyWhatWasMade) {
  struct Case {
    const char* name;
    std::vector<std::string> there;  // directories below the destination first
    std::vector<std::string> files;  // ... and files
    Entry entry;
    bool replace;
    Outcome::Kind kind;
    size_t made;   // records in the undo
    size_t found;  // directories of the way placing found there (not its own)
    bool prepared = false;  // readied by Prepare, then made by MakePrepared
  };
  const Case cases[] = {
      {"a new directory", {}, {}, D("d"), true, Outcome::Kind::Created, 1, 0},
      {"a directory with missing parents", {"p"}, {}, D("p/q/r/s"), true, Outcome::Kind::Created, 3, 1},
      {"a directory there already", {"p"}, {}, D("p"), true, Outcome::Kind::Created, 0, 0},
      {"a file with missing parents", {}, {}, F("a/b/f"), true, Outcome::Kind::Fill, 3, 0},
      {"a file over a file, not replacing", {}, {"f"}, F("f"), false, Outcome::Kind::Occupied, 0, 0},
      {"a file over a file, replacing", {}, {"f"}, F("f"), true, Outcome::Kind::Fill, 1, 0},
      {"a link", {"p"}, {}, L("p/l", "t"), true, Outcome::Kind::Created, 1, 1},
      {"a directory over a file", {}, {"f"}, D("f"), true, Outcome::Kind::Failed, 0, 0},
      {"a prepared file", {"p"}, {}, F("p/f"), false, Outcome::Kind::Fill, 1, 1, true},
      {"a prepared file over a file, not replacing", {}, {"f"}, F("f"), false, Outcome::Kind::Occupied, 0, 0, true},
      {"a prepared file over a directory, replacing", {"f"}, {}, F("f"), true, Outcome::Kind::Failed, 0, 0, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A root per case, out0, out1 and so on, keeps one case's leftovers out of the next listing.
    std::string root = P("out" + std::to_string(round++)) + "/";
    std::filesystem::create_directories(root);
    for (const std::string& d : c.there) std::filesystem::create_directories(root + d);
    for (const std::string& f : c.files) WriteFile(root + f, "old");
    auto before = vx::testing::TreeOf(root);
    DiskWriter w(root);
    FileSpec spec;
    spec.Path = root + c.entry.path;
    spec.Kind = c.entry.kind;
    spec.Meta.Mode = 0755;
    spec.Meta.LinkDest = c.entry.target;
    Placement p = w.Place(spec);
    EXPECT_EQ(vx::testing::TreeOf(root), before) << "placing made something";
    EXPECT_EQ(p.there, c.found);
    Undo undo;
    NewFile f;
    Outcome o;
    if (c.prepared) {
      // The two-step path is used only where no parent directory has to be made first.
      ASSERT_TRUE(p.WayThere());
      w.Prepare(spec, p, f);
      EXPECT_EQ(vx::testing::TreeOf(root), before) << "readying made something";
      // No placement is passed here: what the second step needs besides the spec is carried in f
      // from Prepare.
      o = MakePrepared(spec, c.replace, undo, f);
    } else {
      o = w.Make(spec, p, c.replace, undo, f);
    }
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(undo.dirs.size() + (undo.at ? 1 : 0), c.made);
    // Asking to replace is not enough. The prepared file over a directory also asks, but fails, so
    // its tree must come back unchanged.
    bool replaced = c.replace && !c.files.empty() && c.kind == Outcome::Kind::Fill;
    // The file was never finished, so this takes back one that is still being filled.
    TakeBack(f, undo);
    w.Forget();
    auto after = vx::testing::TreeOf(root);
    if (replaced) {
      // What a file replaced is gone for good: only that name differs.
      EXPECT_EQ(after.size() + 1, before.size());
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
}  // namespace vx::varchive
