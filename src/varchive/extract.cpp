// Extraction: recreates the archive's directories, regular files and
// symbolic links below a destination, never writing through a link and never
// above the destination.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/log.h"
#include "varchive/ahead.h"
#include "varchive/disk.h"
#include "varchive/reader.h"

namespace vx::varchive {

namespace {

constexpr uint32_t kParentPerm = 0755;

// The nine permission bits as they are; the archive keeps set-user-id,
// set-group-id and sticky at bits 23, 22 and 20, not at their POSIX places.
uint32_t permissionOf(int64_t mode) {
  auto m = static_cast<uint32_t>(mode);
  uint32_t perm = m & 0777;
  if (m & 0x800000) perm |= 04000;
  if (m & 0x400000) perm |= 02000;
  if (m & 0x100000) perm |= 01000;
  return perm;
}

// One directory on an entry's way, and where its part ends in the joined
// path: errors name the joined path up to there.
struct Step {
  std::string_view name;
  size_t end;
};

// Where an entry lands: its path below the destination, split at the
// separators and resolved lexically ("." dropped, ".." undoing the part
// before it).
struct Route {
  bool outside = false;              // a ".." climbs above the destination
  std::vector<Step> dirs;            // the directories to walk, resolved
  std::string_view name;             // a file's or link's own part, as written
  // The parts up to the last "..", as written ("." left out): each
  // directory they name is left again by a "..", so it is checked as
  // written, not only as resolved.
  std::vector<std::string_view> climbed;
};

// `joined` is the destination prefix (its first `rootLen` bytes) and the
// entry's path. A directory entry walks all of its path; a file or a link
// walks its directory part and is then made under its own name.
Route routeOf(std::string_view joined, size_t rootLen, bool wholeIsDir) {
  Route r;
  std::string_view rel = joined.substr(rootLen);
  if (rootLen == 0 && !rel.empty() && disk::IsSeparator(rel[0])) {
    // No destination prefix at all: an absolute path is somewhere else.
    r.outside = true;
    return r;
  }
  size_t dirEnd = rel.size();
  if (!wholeIsDir) {
    while (dirEnd > 0 && !disk::IsSeparator(rel[dirEnd - 1])) --dirEnd;
    r.name = rel.substr(dirEnd);
  }
  size_t climbedEnd = 0;
  size_t i = 0;
  while (i < dirEnd) {
    if (disk::IsSeparator(rel[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < dirEnd && !disk::IsSeparator(rel[j])) ++j;
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") {
      if (r.dirs.empty()) {
        r.outside = true;
        return r;
      }
      r.dirs.pop_back();
      r.climbed.push_back(part);
      climbedEnd = r.climbed.size();
    } else if (part != ".") {
      r.dirs.push_back({part, rootLen + j});
      r.climbed.push_back(part);
    }
    i = j;
  }
  r.climbed.resize(climbedEnd);
  if (!wholeIsDir) {
    if (r.name == ".." && r.dirs.empty()) r.outside = true;
    // "a/" names the directory a itself, as "a/." does.
    if (r.name.empty()) r.name = ".";
  }
  return r;
}

// The destination and the directories below it already walked in this run,
// kept as open handles so that a deep tree is not walked again for every
// entry. Each handle was reached from the destination one part at a time
// without following a link, so using it again is as safe as that walk was.
// A remembered path could meanwhile be swapped for a link; a handle cannot.
// The resolved parts are only the keys to find a handle again.
class Tree {
 public:
  explicit Tree(const std::string& destPath) : budget_(disk::HandleBudget()) {
    rootLen_ = destPath.size();
    while (rootLen_ > 0 && !disk::IsSeparator(destPath[rootLen_ - 1])) --rootLen_;
    rootOpen_ = rootLen_ > 0 ? destPath.substr(0, rootLen_) : ".";
    size_t n = rootOpen_.size();
    while (n > 1 && disk::IsSeparator(rootOpen_[n - 1])) --n;
    rootShown_ = rootOpen_.substr(0, n);
  }

  // The destination's handle; null when it does not exist (yet).
  std::shared_ptr<disk::Dir> Root() {
    openRoot(std::nullopt);
    return root_;
  }

  // The length of the destination prefix: up to its last separator. Text
  // after that starts the entry's first part (no separator is added).
  size_t RootLen() const { return rootLen_; }

  // The creation mask in this run.
  uint32_t Mask() const { return mask_; }

  enum class Outcome { Ok, Link, Absent, Failed };
  struct Walked {
    Outcome outcome = Outcome::Ok;
    std::shared_ptr<disk::Dir> dir;  // the last directory walked, when Ok
    Error err;                       // the "mkdir" error, when Failed
    bool created = false;            // the entry's own directory is new
  };

  // Opens `steps` one below the other from the destination. With `perm`
  // set, missing directories (the destination included) are created with
  // it; without, a missing one ends the walk as Absent. Link: a step is a
  // symbolic link. When `entryIsLast`, the last step is a directory entry
  // itself, and a link there is only something in the way of creating it.
  Walked Walk(std::string_view joined, std::span<const Step> steps, std::optional<uint32_t> perm,
              bool entryIsLast = false) {
    Walked w = openRoot(perm);
    if (w.outcome != Outcome::Ok) return w;
    std::shared_ptr<disk::Dir> cur = root_;

    // The deepest directory of the way already walked, part by part: the
    // cost follows the path's length, however deep it goes.
    if (remembered_ >= budget_) {
      top_.kids.clear();
      remembered_ = 0;
    }
    Node* node = &top_;
    bool created = false;
    size_t start = 0;
    while (start < steps.size()) {
      auto it = node->kids.find(steps[start].name);
      if (it == node->kids.end()) break;
      node = it->second.get();
      cur = node->dir;
      ++start;
    }

    for (size_t k = start; k < steps.size(); ++k) {
      const Step& s = steps[k];
      std::string_view shown = joined.substr(0, s.end);
      bool entry = entryIsLast && k + 1 == steps.size();
      disk::Dir next;
      disk::Fault made;
      disk::Fault f;
      if (entry && perm) {
        made = disk::MakeDir(*cur, s.name, *perm);
        if (made && made.why != disk::Why::Exists) return failed(made.As("mkdir", shown));
        f = disk::OpenDir(*cur, s.name, next);
      } else {
        f = disk::OpenDir(*cur, s.name, next);
        if (f.why == disk::Why::Missing && perm) {
          made = disk::MakeDir(*cur, s.name, *perm);
          if (made && made.why != disk::Why::Exists) return failed(made.As("mkdir", shown));
          f = disk::OpenDir(*cur, s.name, next);
        }
      }
      if (f.why == disk::Why::Link) {
        if (entry && made) return failed(made.As("mkdir", shown));
        return {Outcome::Link, nullptr, {}};
      }
      if (f) return perm ? failed(f.As("mkdir", shown)) : Walked{Outcome::Absent, nullptr, {}};
      cur = std::make_shared<disk::Dir>(std::move(next));
      node = remember(node, s.name, cur);
      if (entry && perm && !made) created = true;
    }
    return {Outcome::Ok, cur, {}, created};
  }

 private:
  static Walked failed(Error err) { return {Outcome::Failed, nullptr, std::move(err)}; }

  // The destination is opened as the user named it, following a link there.
  // It is created only when an entry needs it.
  Walked openRoot(std::optional<uint32_t> perm) {
    if (root_) return {};
    disk::Dir d;
    disk::Fault f = disk::OpenRoot(rootOpen_, d);
    if (f) {
      if (!perm) return {Outcome::Absent, nullptr, {}};
      std::string failedAt;
      if (disk::Fault m = disk::MakeDirs(rootShown_, *perm, failedAt)) return failed(m.As("mkdir", failedAt));
      if ((f = disk::OpenRoot(rootOpen_, d))) return failed(f.As("mkdir", rootShown_));
    }
    root_ = std::make_shared<disk::Dir>(std::move(d));
    return {};
  }

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // A directory walked in this run, and those walked below it, by name.
  struct Node {
    std::shared_ptr<disk::Dir> dir;
    std::unordered_map<std::string, std::unique_ptr<Node>, Hash, std::equal_to<>> kids;
  };

  // Handles are bounded: past the budget no more are kept in this walk, and
  // the next walk lets all go (those in use stay open until their walk
  // ends) and walks the tree afresh. Returns the new node, or null once
  // nothing more is kept.
  Node* remember(Node* parent, std::string_view name, std::shared_ptr<disk::Dir> dir) {
    if (parent == nullptr || remembered_ >= budget_) return nullptr;
    auto kid = std::make_unique<Node>();
    kid->dir = std::move(dir);
    Node* n = kid.get();
    parent->kids.insert_or_assign(std::string(name), std::move(kid));
    ++remembered_;
    return n;
  }

  size_t rootLen_ = 0;
  std::string rootOpen_;   // the destination as opened
  std::string rootShown_;  // ... and as named in errors, without trailing separators
  std::shared_ptr<disk::Dir> root_;
  Node top_;  // the destination's node; its handle is root_
  size_t remembered_ = 0;
  size_t budget_;
  uint32_t mask_ = disk::CreationMask();
};

void logSkipped(const std::string& path) { log::Plain({"skipping entry outside the destination:", path}); }

// Whether the entry may be made at all: no ".." above the destination, and
// no directory on its way, as written or as resolved, is a symbolic link.
// The resolved directories are checked by the walk that then creates them;
// here those that a ".." leaves again, in one pass along the parts as
// written: a ".." goes back up by the directory's own "..", which is the
// one it was opened from, since nothing on the way was a link. So the cost
// follows the path's length, whatever it climbs. Nothing is created here.
bool contained(Tree& tree, const std::string& joined, const Route& route) {
  if (route.outside) return false;
  if (route.climbed.empty()) return true;
  std::shared_ptr<disk::Dir> cur = tree.Root();
  if (!cur) return true;  // no destination yet: nothing below it either
  std::vector<Step> resolved;
  size_t missing = 0;  // parts below the last directory that exists
  for (std::string_view part : route.climbed) {
    if (part == "..") {
      resolved.pop_back();
      if (missing > 0) {
        --missing;
        continue;
      }
      disk::Dir up;
      if (disk::OpenDir(*cur, "..", up)) {
        // Refused: walk down again to where the ".." leads.
        auto w = tree.Walk(joined, resolved, std::nullopt);
        if (w.outcome == Tree::Outcome::Link) return false;
        if (w.outcome != Tree::Outcome::Ok) return true;
        cur = w.dir;
      } else {
        cur = std::make_shared<disk::Dir>(std::move(up));
      }
      continue;
    }
    resolved.push_back({part, 0});
    if (missing > 0) {
      ++missing;
      continue;
    }
    disk::Dir next;
    disk::Fault f = disk::OpenDir(*cur, part, next);
    if (f.why == disk::Why::Link) return false;
    if (f) {
      missing = 1;
    } else {
      cur = std::make_shared<disk::Dir>(std::move(next));
    }
  }
  return true;
}

// A directory this run created read-only, or without search or write for
// its owner: it is created open enough to fill and gets its own mode after
// the last entry.
struct Closing {
  std::string joined;
  disk::DirId id;
  uint32_t perm;
};

void extractDir(Tree& tree, const std::string& joined, const Route& route, uint32_t perm,
                std::vector<Closing>& closing) {
  // A user other than root could not create the entries inside otherwise.
  bool late = disk::PermissionsBind() && (perm & 0700) != 0700;
  auto w = tree.Walk(joined, route.dirs, late ? perm | 0700 : perm, true);
  if (w.outcome == Tree::Outcome::Link) {
    logSkipped(joined);
  } else if (w.outcome == Tree::Outcome::Failed) {
    log::Plain({w.err});
  } else if (late && w.created) {
    Closing c{joined, {}, perm};
    if (!disk::IdOf(*w.dir, c.id)) closing.push_back(std::move(c));
  }
}

// Deepest first (they were created parents first), each reached again from
// the destination without following a link, and changed through its handle
// only when it still is the directory that was created.
void closeDirs(Tree& tree, const std::vector<Closing>& closing) {
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) {
    Route route = routeOf(it->joined, tree.RootLen(), true);
    auto w = tree.Walk(it->joined, route.dirs, std::nullopt);
    disk::DirId id;
    if (w.outcome != Tree::Outcome::Ok || disk::IdOf(*w.dir, id) || id != it->id) continue;
    if (disk::Fault f = disk::SetDirMode(*w.dir, it->perm)) log::Plain({"chmod err ", f.As("chmod", it->joined)});
  }
}

void extractLink(Tree& tree, const FileSpec& spec, const Route& route) {
  auto w = tree.Walk(spec.Path, route.dirs, kParentPerm);
  if (w.outcome == Tree::Outcome::Link) {
    logSkipped(spec.Path);
    return;
  }
  if (w.outcome == Tree::Outcome::Failed) {
    log::Plain({w.err});
    return;
  }
  const std::string& target = spec.Meta.LinkDest;
  if (disk::Fault f = disk::MakeLink(target, *w.dir, route.name)) {
    log::Plain({f.As("symlink", target + " " + spec.Path)});
  }
}

// Content first, then close, permission bits and, last, the times, so that
// nothing after them moves the modification time.
Error extractFile(VArchiveReader& r, Tree& tree, const FileSpec& spec, const Route& route) {
  const std::string& path = spec.Path;
  auto w = tree.Walk(path, route.dirs, kParentPerm);
  if (w.outcome == Tree::Outcome::Link) {
    logSkipped(path);
    return {};
  }
  if (w.outcome == Tree::Outcome::Failed) log::Fatal({"Error while creating directory : ", w.err});

  uint32_t perm = permissionOf(spec.Meta.Mode);
  disk::File file;
  if (disk::Fault f = disk::CreateFile(*w.dir, route.name, path, perm, file)) {
    if (f.why == disk::Why::Link) {
      logSkipped(path);
    } else {
      log::Plain({"create file err ", f.As("open", path)});
    }
    return {};
  }
  while (r.nextBlocType == DataBloc) {
    if (Error err = r.ReadBloc(&file).err) {
      log::Plain({"error reading bloc ", err});
      return err;
    }
  }
  disk::KeepSetIdOfOwner(file, spec.Meta.UID, spec.Meta.Gid, perm);
  if (disk::Fault f = file.Close()) {
    Error err = f.As("close", path);
    log::Plain({"close file err ", err});
    return err;
  }
  // The new file has its bits already when they are all it was created
  // with, the mask took none of them, and no default ACL had a say.
  bool hasPerm = perm == (perm & 0666 & ~tree.Mask()) && disk::PlainCreation(*w.dir);
  if (disk::Fault f = hasPerm ? disk::Fault{} : disk::SetMode(*w.dir, route.name, perm)) {
    Error err = f.As("chmod", path);
    log::Plain({"chmod err ", err});
    return err;
  }
  if (disk::Fault f = disk::SetTimes(*w.dir, route.name, spec.Meta.StMtime)) {
    Error err = f.As("chtimes", path);
    log::Plain({err});
    return err;
  }
  return {};
}

}  // namespace

Error VArchiveReader::Extract(const std::string& destPath,
                              const std::function<void(const std::string&)>& cbProgress) {
  Tree tree(destPath);
  if (!aheadWanted) aheadWanted = DecodeAhead::Worthwhile();
  // The worker reads the source: it stops before the caller may close it.
  struct StopAhead {
    std::unique_ptr<DecodeAhead>& ahead;
    ~StopAhead() { ahead.reset(); }
  } stopAhead{ahead};
  std::vector<Closing> closing;
  for (;;) {
    auto [spec, err] = Next();
    if (err.Is(EndOfStream())) {
      closeDirs(tree, closing);
      return {};
    }
    if (err) return err;
    spec.Path = destPath + spec.Path;
    if (cbProgress) cbProgress(spec.Path);

    bool isDir = spec.Type == "Dir";
    Route route = routeOf(spec.Path, tree.RootLen(), isDir);
    if (!contained(tree, spec.Path, route)) {
      logSkipped(spec.Path);
      continue;
    }
    if (isDir) {
      extractDir(tree, spec.Path, route, permissionOf(spec.Meta.Mode), closing);
    } else if (spec.Type == "Link") {
      extractLink(tree, spec, route);
    } else if (Error ferr = extractFile(*this, tree, spec, route)) {
      return ferr;
    }
  }
}

}  // namespace vx::varchive
