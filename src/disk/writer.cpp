#include "disk/writer.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "disk/disk.h"

namespace vx::varchive {

namespace {

constexpr uint32_t kParentPerm = 0755;

// The destination and the directories below it already walked in this run,
// kept as open handles so that a deep tree is not walked again for every
// entry. Each handle was reached from the destination one part at a time
// without following a link, so using it again is as safe as that walk was.
// A remembered path could meanwhile be swapped for a link; a handle cannot.
// The resolved parts are only the keys to find a handle again.
class Tree {
 public:
  explicit Tree(const std::string& destPath) : budget_(disk::HandleBudget()) {
    rootLen_ = disk::DestLength(destPath);
    rootOpen_ = rootLen_ > 0 ? destPath.substr(0, rootLen_) : ".";
    size_t n = rootOpen_.size();
    while (n > 1 && disk::IsSeparator(rootOpen_[n - 1])) --n;
    rootShown_ = rootOpen_.substr(0, n);
  }

  // The destination's handle; null when it does not exist (yet).
  std::shared_ptr<disk::Dir> Root() {
    if (!root_) {
      disk::Dir d;
      if (!disk::OpenRoot(rootOpen_, d)) root_ = std::make_shared<disk::Dir>(std::move(d));
    }
    return root_;
  }

  // The length of the destination prefix: up to its last separator. Text
  // after that starts the entry's first part (no separator is added).
  size_t RootLen() const { return rootLen_; }
  const std::string& RootOpen() const { return rootOpen_; }
  uint32_t Mask() const { return mask_; }

  // Creates the destination and its missing parents with `perm`.
  Error MakeRoot(uint32_t perm) {
    std::string failedAt;
    if (disk::Fault m = disk::MakeDirs(rootShown_, perm, failedAt)) return m.As("mkdir", failedAt);
    if (!Root()) {
      disk::Dir d;
      return disk::OpenRoot(rootOpen_, d).As("mkdir", rootShown_);
    }
    return {};
  }

  struct Opened {
    size_t there = 0;                 // steps there, from the first
    std::shared_ptr<disk::Dir> dir;   // the last of them, or the destination
    disk::Fault blocked;              // why step `there` could not be opened, but missing
    bool link = false;                // step `there` is a symbolic link
  };

  // Opens `steps` one below the other from the destination, as far as they
  // are there. The destination must be there.
  Opened Open(std::span<const Step> steps) {
    std::shared_ptr<disk::Dir> cur = root_;
    // The deepest directory of the way already walked, part by part: the
    // cost follows the path's length, however deep it goes.
    if (remembered_ >= budget_) {
      top_.kids.clear();
      remembered_ = 0;
      lastNode_ = nullptr;
    }
    Node* node = &top_;
    size_t start = 0;
    while (start < steps.size()) {
      auto it = node->kids.find(steps[start].name);
      if (it == node->kids.end()) break;
      node = it->second.get();
      cur = node->dir;
      ++start;
    }
    // The last way walked is held whole: a tree deeper than the handles
    // kept goes on from its end rather than from the destination again.
    bool fromLast = lastDir_ && lastParts_.size() > start && lastParts_.size() <= steps.size() &&
                    std::equal(lastParts_.begin(), lastParts_.end(), steps.begin(),
                               [](const std::string& a, const Step& b) { return a == b.name; });
    if (fromLast) {
      start = lastParts_.size();
      cur = lastDir_;
      node = nullptr;  // past what is kept
    } else {
      lastParts_.resize(start);
      for (size_t k = 0; k < start; ++k) lastParts_[k].assign(steps[k].name);
    }
    Opened o;
    for (size_t k = start; k < steps.size(); ++k) {
      disk::Dir next;
      disk::Fault f = disk::OpenDir(*cur, steps[k].name, next);
      if (f) {
        o.there = k;
        o.dir = cur;
        o.link = f.why == disk::Why::Link;
        if (f.why != disk::Why::Missing && !o.link) o.blocked = f;
        keep(cur, node);
        return o;
      }
      cur = std::make_shared<disk::Dir>(std::move(next));
      node = remember(node, steps[k].name, cur);
      lastParts_.emplace_back(steps[k].name);
    }
    o.there = steps.size();
    o.dir = cur;
    keep(cur, node);
    return o;
  }

  // Makes steps[from...] one below the other under `at`, the directory of
  // step from - 1 that the last Open ended at, each with `perm`. Each made
  // goes to `undo`, and to `made` when given. The "mkdir" error of the
  // first that fails; `at` is then the last directory there.
  // With `lastMayBeThere`, a directory already at the last step is taken
  // as it is, not made: asking first would cost every new one an open.
  Error Make(std::string_view joined, std::span<const Step> steps, size_t from, uint32_t perm,
             std::shared_ptr<disk::Dir>& at, Undo& undo, std::vector<size_t>* made = nullptr,
             bool lastMayBeThere = false) {
    Node* node = lastNode_;
    for (size_t k = from; k < steps.size(); ++k) {
      std::string_view shown = joined.substr(0, steps[k].end);
      if (disk::Fault f = disk::MakeDir(*at, steps[k].name, perm)) {
        if (f.why != disk::Why::Exists || !lastMayBeThere || k + 1 != steps.size()) return f.As("mkdir", shown);
        disk::Dir there;
        if (disk::Fault o = disk::OpenDir(*at, steps[k].name, there)) {
          // A link at its name is only in the way, never followed.
          return (o.why == disk::Why::Link ? f : o).As("mkdir", shown);
        }
        at = std::make_shared<disk::Dir>(std::move(there));
        node = remember(node, steps[k].name, at);
        lastParts_.emplace_back(steps[k].name);
        break;
      }
      if (undo.dirs.empty()) undo.top = at;
      undo.dirs.emplace_back(steps[k].name);
      if (made) made->push_back(k);
      disk::Dir next;
      if (disk::Fault f = disk::OpenDir(*at, steps[k].name, next)) return f.As("mkdir", shown);
      // What ACL decides in a directory this walk made is known from its
      // parent: no question to the file system for each.
      disk::CreatedIn(*at, next);
      at = std::make_shared<disk::Dir>(std::move(next));
      undo.deepest = at;
      node = remember(node, steps[k].name, at);
      lastParts_.emplace_back(steps[k].name);
    }
    keep(at, node);
    return {};
  }

  // Lets every handle go: what they name may have been taken back.
  void Forget() {
    top_.kids.clear();
    remembered_ = 0;
    lastParts_.clear();
    lastDir_.reset();
    lastNode_ = nullptr;
    root_.reset();
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // A directory walked in this run, and those walked below it, by name.
  struct Node {
    std::shared_ptr<disk::Dir> dir;
    std::unordered_map<std::string, std::unique_ptr<Node>, Hash, std::equal_to<>> kids;
  };

  void keep(std::shared_ptr<disk::Dir> dir, Node* node) {
    lastDir_ = std::move(dir);
    lastNode_ = node;
  }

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
  std::vector<std::string> lastParts_;  // the way last walked ...
  std::shared_ptr<disk::Dir> lastDir_;   // ... the directory at its end ...
  Node* lastNode_ = nullptr;             // ... and its node, when kept
  uint32_t mask_ = disk::CreationMask();
};

// Whether the entry may be made at all: no ".." above the destination, and
// no directory on its way, as written or as resolved, is a symbolic link.
// The resolved directories are checked by the walk that places the entry;
// here those that a ".." leaves again, in one pass along the parts as
// written: a ".." goes back up by the directory's own "..", which is the
// one it was opened from, since nothing on the way was a link. So the cost
// follows the path's length, whatever it climbs. Nothing is created here.
bool contained(Tree& tree, const Route& route) {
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
        Tree::Opened o = tree.Open(resolved);
        if (o.link) return false;
        if (o.there < resolved.size()) return true;
        cur = o.dir;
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

// The directories this run created more open than their entries, to get
// their own modes once the last entry is made. Held as the tree of their
// resolved parts, so that memory follows the names, never the paths as
// written: a path padded with "./" costs nothing more.
class Closing {
 public:
  // Remembers the directory `parts` (below the destination; none for the
  // destination itself), held by `d`, to get `perm` in the end.
  void Add(std::span<const Step> parts, const disk::Dir& d, uint32_t perm) {
    Node* n = &top_;
    for (const Step& s : parts) {
      auto it = std::find_if(n->kids.begin(), n->kids.end(), [&](const auto& k) { return k->name == s.name; });
      if (it == n->kids.end()) {
        n->kids.push_back(std::make_unique<Node>());
        n->kids.back()->name.assign(s.name);
        it = std::prev(n->kids.end());
      }
      n = it->get();
    }
    disk::DirId id;
    if (disk::IdOf(d, id)) return;
    n->set = true;
    n->id = id;
    n->perm = perm;
  }

  // Deepest first, each reached again from the destination without
  // following a link, and changed through its handle only when it still is
  // the directory that was created. `root` shows the destination in errors.
  std::vector<Outcome> Settle(std::shared_ptr<disk::Dir> root, std::string rootShown) {
    std::vector<Outcome> failures;
    if (!root) return failures;
    struct Frame {
      Node* node;
      std::shared_ptr<disk::Dir> dir;
      size_t next = 0;
      size_t pathLen;
    };
    std::string path = std::move(rootShown);
    std::vector<Frame> stack{{&top_, std::move(root), 0, path.size()}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.node->kids.size()) {
        Node* kid = f.node->kids[f.next++].get();
        disk::Dir d;
        if (disk::OpenDir(*f.dir, kid->name, d)) continue;
        path.resize(f.pathLen);
        path.append("/").append(kid->name);
        stack.push_back({kid, std::make_shared<disk::Dir>(std::move(d)), 0, path.size()});
        continue;
      }
      path.resize(f.pathLen);
      disk::DirId id;
      if (f.node->set && !disk::IdOf(*f.dir, id) && id == f.node->id) {
        if (disk::Fault fault = disk::SetDirMode(*f.dir, f.node->perm)) {
          failures.push_back({Outcome::Kind::Failed, "chmod err ", fault.As("chmod", path)});
        }
      }
      stack.pop_back();
    }
    top_ = {};
    return failures;
  }

 private:
  struct Node {
    std::string name;
    bool set = false;
    disk::DirId id;
    uint32_t perm = 0;
    std::vector<std::unique_ptr<Node>> kids;
  };
  Node top_;  // the destination
};

Outcome skipped() { return {Outcome::Kind::Skipped, {}, {}}; }
Outcome failed(std::string_view lead, Error err) { return {Outcome::Kind::Failed, lead, std::move(err)}; }
Outcome stop(std::string_view lead, Error err) { return {Outcome::Kind::Stop, lead, std::move(err)}; }

// A part of the path as written that the platform cannot hold as a name
// fails the entry before anything is made for it, as its kind fails: a
// parent as the mkdir it would need, the entry's own name as its creation.
// A file so failed is logged and the run goes on.
Outcome refusedName(const FileSpec& spec, size_t rootLen) {
  std::string_view joined = spec.Path;
  std::string_view lead = spec.Kind == EntryKind::File ? "create file err " : "";
  for (size_t i = rootLen, j; i < joined.size(); i = j) {
    j = i;
    while (j < joined.size() && !disk::IsSeparator(joined[j])) ++j;
    std::string_view part = joined.substr(i, j - i);
    if (j == i) ++j;
    disk::Fault f = part.empty() || part == "." || part == ".." ? disk::Fault{} : disk::NameFault(part);
    if (!f) continue;
    if (j < joined.size() || spec.Kind == EntryKind::Dir) return failed(lead, f.As("mkdir", joined.substr(0, j)));
    if (spec.Kind == EntryKind::Link) return failed({}, f.As("symlink", spec.Meta.LinkDest + " " + spec.Path));
    return failed(lead, f.As("open", spec.Path));
  }
  return {};
}

}  // namespace

// The nine permission bits as they are; the archive keeps set-user-id,
// set-group-id and sticky at bits 23, 22 and 20, not at their POSIX places.
uint32_t PermissionOf(int64_t mode) {
  auto m = static_cast<uint32_t>(mode);
  uint32_t perm = m & 0777;
  if (m & 0x800000) perm |= 04000;
  if (m & 0x400000) perm |= 02000;
  if (m & 0x100000) perm |= 01000;
  return perm;
}

Route RouteOf(std::string_view joined, size_t rootLen, bool wholeIsDir) {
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

class DiskWriter::Impl {
 public:
  explicit Impl(const std::string& destPath) : tree(destPath) {}

  Tree tree;
  // Set-id bits and the owner-access dance are decided once per run.
  bool bind = disk::PermissionsBind();
  Closing closing;

  Outcome dir(const FileSpec& spec, const Placement& p, Undo& undo);
  Outcome link(const FileSpec& spec, const Placement& p, Undo& undo);
  Outcome file(const FileSpec& spec, const Placement& p, bool replace, Undo& undo, NewFile& out);
  void prepare(const FileSpec& spec, std::shared_ptr<disk::Dir> at, std::string_view name, NewFile& out) const;
  // The destination, then the missing directories of the way, with `perm`;
  // the "mkdir" error of the first that fails.
  Error makeWay(const FileSpec& spec, const Placement& p, uint32_t perm, std::shared_ptr<disk::Dir>& at, Undo& undo,
                std::vector<size_t>* made = nullptr, bool* rootMade = nullptr);
};

Error DiskWriter::Impl::makeWay(const FileSpec& spec, const Placement& p, uint32_t perm,
                                std::shared_ptr<disk::Dir>& at, Undo& undo, std::vector<size_t>* made,
                                bool* rootMade) {
  std::span<const Step> dirs = p.route.dirs;
  if (p.blocked) return p.blocked.As("mkdir", std::string_view(spec.Path).substr(0, dirs[p.there].end));
  size_t from = p.there;
  at = p.deepest;
  if (!p.rootThere) {
    if (Error err = tree.MakeRoot(perm)) return err;
    if (rootMade) *rootMade = true;
    // What is below a new destination is missing too; whatever raced in
    // meanwhile is found by the walk.
    tree.Root();
    Tree::Opened o = tree.Open(p.Walked());
    if (o.link || o.blocked) {
      disk::Fault f = o.link ? disk::Fault{disk::Why::Exists, EEXIST} : o.blocked;
      return f.As("mkdir", std::string_view(spec.Path).substr(0, dirs[o.there].end));
    }
    from = o.there;
    at = o.dir;
  }
  return tree.Make(spec.Path, dirs, from, perm, at, undo, made, p.ownDir);
}

Outcome DiskWriter::Impl::dir(const FileSpec& spec, const Placement& p, Undo& undo) {
  uint32_t perm = PermissionOf(spec.Meta.Mode);
  if (p.WayThere() && !p.ownDir) return {};  // the destination, there already
  // A user other than root could not create the entries inside otherwise.
  uint32_t made = p.late ? perm | 0700 : perm;
  std::shared_ptr<disk::Dir> at;
  std::vector<size_t> steps;
  bool rootMade = false;
  if (Error err = makeWay(spec, p, made & 01777, at, undo, &steps, &rootMade)) return failed({}, err);
  bool own = !steps.empty() && steps.back() + 1 == p.route.dirs.size();
  if (own && (perm & 06000)) {
    // Made by us, the directory is ours: set-id bits stay only for their
    // recorded owner and group, as for a file.
    disk::KeepSetIdOfDir(*at, spec.Meta.UID, spec.Meta.Gid, perm);
    if (!p.late && (perm & 06000)) (void)disk::SetDirMode(*at, perm & ~tree.Mask());
  }
  if (p.late) {
    // Every directory made for the entry ends with its mode, as it would
    // have been made with it; the destination too.
    std::shared_ptr<disk::Dir> root = tree.Root();
    if (rootMade && root) closing.Add({}, *root, perm & 01777);
    for (size_t k : steps) {
      std::span<const Step> parts(p.route.dirs.data(), k + 1);
      Tree::Opened o = tree.Open(parts);
      if (o.there == parts.size()) closing.Add(parts, *o.dir, k + 1 == p.route.dirs.size() ? perm : perm & 01777);
    }
  }
  return {};
}

Outcome DiskWriter::Impl::link(const FileSpec& spec, const Placement& p, Undo& undo) {
  std::shared_ptr<disk::Dir> at;
  if (Error err = makeWay(spec, p, kParentPerm, at, undo)) return failed({}, err);
  const std::string& target = spec.Meta.LinkDest;
  if (disk::Fault f = disk::MakeLink(target, *at, p.route.name)) {
    return failed({}, f.As("symlink", target + " " + spec.Path));
  }
  undo.at = at;
  undo.name.assign(p.route.name);
  return {};
}

Outcome DiskWriter::Impl::file(const FileSpec& spec, const Placement& p, bool replace, Undo& undo, NewFile& out) {
  std::shared_ptr<disk::Dir> at;
  if (Error err = makeWay(spec, p, kParentPerm, at, undo)) {
    return {Outcome::Kind::Fatal, "Error while creating directory : ", err};
  }
  prepare(spec, std::move(at), p.route.name, out);
  return MakePrepared(spec, replace, undo, out);
}

void DiskWriter::Impl::prepare(const FileSpec& spec, std::shared_ptr<disk::Dir> at, std::string_view name,
                               NewFile& out) const {
  uint32_t perm = PermissionOf(spec.Meta.Mode);
  out.given = perm & 0666 & ~tree.Mask();
  out.setMode = !disk::PlainCreation(*at);
  out.dir = std::move(at);
  out.name.assign(name);
  out.perm = perm;
  out.mtime = spec.Meta.StMtime;
}

Outcome MakePrepared(const FileSpec& spec, bool replace, Undo& undo, NewFile& f) {
  disk::File file;
  if (disk::Fault fault = disk::CreateFile(*f.dir, f.name, spec.Path, f.perm, file, replace)) {
    if (fault.why == disk::Why::Exists && !replace) return {Outcome::Kind::Occupied, {}, {}};
    if (fault.why == disk::Why::Link) return skipped();
    return failed("create file err ", fault.As("open", spec.Path));
  }
  undo.at = f.dir;
  undo.name = f.name;
  disk::KeepSetIdOfOwner(file, spec.Meta.UID, spec.Meta.Gid, f.perm);
  // The new file has its bits already when they are all it was created
  // with, the mask took none of them, and no default ACL had a say.
  if (f.perm != f.given) f.setMode = true;
  f.file = std::move(file);
  return {Outcome::Kind::Fill, {}, {}};
}

// The permission bits and, last, the times, so that nothing after them moves
// the modification time.
Outcome FinishFile(NewFile& f, std::string_view path) {
  disk::FinishStep step{};
  disk::Fault fault = disk::FinishFile(f.file, *f.dir, f.name, f.setMode ? &f.perm : nullptr, f.mtime, step);
  if (!fault) return {};
  switch (step) {
    case disk::FinishStep::Close:
      return stop("close file err ", fault.As("close", path));
    case disk::FinishStep::Mode:
      return stop("chmod err ", fault.As("chmod", path));
    case disk::FinishStep::Times:
      break;
  }
  return stop({}, fault.As("chtimes", path));
}

void TakeBack(NewFile& f, Undo& undo) {
  if (f.file.Get() != -1) (void)f.file.Close();
  f.dir.reset();
  if (undo.at) (void)disk::RemoveFile(*undo.at, undo.name);
  // Deepest first, each from its parent reached by "..": they are ours.
  std::shared_ptr<disk::Dir> cur = undo.deepest;
  for (size_t i = undo.dirs.size(); i-- > 0 && cur;) {
    std::shared_ptr<disk::Dir> parent = undo.top;
    if (i > 0) {
      disk::Dir up;
      parent = disk::OpenDir(*cur, "..", up) ? nullptr : std::make_shared<disk::Dir>(std::move(up));
      if (!parent) break;
    }
    (void)disk::RemoveDir(*parent, undo.dirs[i]);
    cur = std::move(parent);
  }
  undo = {};
}

DiskWriter::DiskWriter(const std::string& destPath) : impl_(std::make_unique<Impl>(destPath)) {}
DiskWriter::~DiskWriter() = default;

Placement DiskWriter::Place(const FileSpec& spec) {
  Tree& tree = impl_->tree;
  Placement p;
  bool isDir = spec.Kind == EntryKind::Dir;
  p.route = RouteOf(spec.Path, tree.RootLen(), isDir);
  p.ownDir = isDir && !p.route.dirs.empty();
  if (p.route.outside) {
    p.skipped = true;
    return p;
  }
  p.refused = refusedName(spec, tree.RootLen());
  if (p.refused.kind != Outcome::Kind::Created) return p;
  if (!contained(tree, p.route)) {
    p.skipped = true;
    return p;
  }
  p.late = isDir && impl_->bind && (PermissionOf(spec.Meta.Mode) & 0700) != 0700;
  std::shared_ptr<disk::Dir> root = tree.Root();
  if (!root) return p;  // nothing below it either
  p.rootThere = true;
  Tree::Opened o = tree.Open(p.Walked());
  p.there = o.there;
  p.deepest = std::move(o.dir);
  p.blocked = o.blocked;
  // A link on the way is never followed.
  if (o.link) p.skipped = true;
  return p;
}

Outcome DiskWriter::Make(const FileSpec& spec, const Placement& p, bool replace, Undo& undo, NewFile& out) {
  if (p.skipped) return skipped();
  if (p.refused.kind != Outcome::Kind::Created) return p.refused;
  switch (spec.Kind) {
    case EntryKind::Dir:
      return impl_->dir(spec, p, undo);
    case EntryKind::Link:
      return impl_->link(spec, p, undo);
    case EntryKind::File:
      break;
  }
  return impl_->file(spec, p, replace, undo, out);
}

void DiskWriter::Prepare(const FileSpec& spec, const Placement& p, NewFile& out) const {
  impl_->prepare(spec, p.deepest, p.route.name, out);
}

void DiskWriter::Forget() { impl_->tree.Forget(); }

std::vector<Outcome> DiskWriter::Settle() {
  Tree& tree = impl_->tree;
  std::string shown = tree.RootOpen();
  while (shown.size() > 1 && disk::IsSeparator(shown.back())) shown.pop_back();
  return impl_->closing.Settle(tree.Root(), shown);
}

}  // namespace vx::varchive
