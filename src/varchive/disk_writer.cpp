#include "varchive/disk_writer.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>

#include "varchive/disk.h"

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
    openRoot(std::nullopt);
    return root_;
  }

  // The length of the destination prefix: up to its last separator. Text
  // after that starts the entry's first part (no separator is added).
  size_t RootLen() const { return rootLen_; }

  // The creation mask in this run.
  uint32_t Mask() const { return mask_; }

  enum class Outcome { Ok, Link, Absent, Failed, Halted };
  struct Walked {
    Outcome outcome = Outcome::Ok;
    std::shared_ptr<disk::Dir> dir;  // the last directory walked, when Ok
    Error err;                       // the "mkdir" error, when Failed
    bool created = false;            // the entry's own directory is new
    std::shared_ptr<disk::Dir> parent = nullptr;  // ... and where it was made
  };

  // Opens `steps` one below the other from the destination. Halted: `before`
  // was called ahead of the first directory to create and said no. With `perm`
  // set, missing directories (the destination included) are created with
  // it; without, a missing one ends the walk as Absent. Link: a step is a
  // symbolic link. When `entryIsLast`, the last step is a directory entry
  // itself, and a link there is only something in the way of creating it.
  Walked Walk(std::string_view joined, std::span<const Step> steps, std::optional<uint32_t> perm,
              bool entryIsLast = false, const CatchUp* before = nullptr) {
    Walked w = openRoot(perm, before);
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
    std::shared_ptr<disk::Dir> parent;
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
      node = nullptr;
    } else {
      lastParts_.clear();
      for (size_t k = 0; k < start; ++k) lastParts_.emplace_back(steps[k].name);
    }
    lastDir_.reset();  // held again only once the way is walked to its end

    for (size_t k = start; k < steps.size(); ++k) {
      const Step& s = steps[k];
      std::string_view shown = joined.substr(0, s.end);
      bool entry = entryIsLast && k + 1 == steps.size();
      disk::Dir next;
      disk::Fault made;
      disk::Fault f;
      bool mkdir = false;  // this walk made it
      // The entry's own directory is made first; a parent only when missing.
      // Only a parent waits for `before`: making the entry's own directory
      // changes nothing else, and when it fails nothing was made.
      bool makeFirst = entry && perm;
      if (!makeFirst) f = disk::OpenDir(*cur, s.name, next);
      if (makeFirst || (f.why == disk::Why::Missing && perm)) {
        if (!makeFirst && !ready(before)) return {Outcome::Halted, nullptr, {}};
        made = disk::MakeDir(*cur, s.name, *perm);
        if (made && made.why != disk::Why::Exists) return failed(made.As("mkdir", shown));
        mkdir = !made;
        f = disk::OpenDir(*cur, s.name, next);
      }
      if (f.why == disk::Why::Link) {
        if (entry && made) return failed(made.As("mkdir", shown));
        return {Outcome::Link, nullptr, {}};
      }
      if (f) return perm ? failed(f.As("mkdir", shown)) : Walked{Outcome::Absent, nullptr, {}};
      // What ACL decides in a directory this walk made is known from its
      // parent: no question to the file system for each.
      if (mkdir) disk::CreatedIn(*cur, next);
      if (entry && mkdir) {
        created = true;
        parent = cur;
      }
      cur = std::make_shared<disk::Dir>(std::move(next));
      node = remember(node, s.name, cur);
      lastParts_.emplace_back(s.name);
    }
    lastDir_ = cur;
    return {Outcome::Ok, cur, {}, created, std::move(parent)};
  }

 private:
  static Walked failed(Error err) { return {Outcome::Failed, nullptr, std::move(err)}; }
  // Calls `before` once, before the first thing this walk creates.
  static bool ready(const CatchUp*& before) {
    if (before == nullptr || !*before) return true;
    bool go = (*before)();
    before = nullptr;
    return go;
  }

  // The destination is opened as the user named it, following a link there.
  // It is created only when an entry needs it.
  Walked openRoot(std::optional<uint32_t> perm, const CatchUp* before = nullptr) {
    if (root_) return {};
    disk::Dir d;
    disk::Fault f = disk::OpenRoot(rootOpen_, d);
    if (f) {
      if (!perm) return {Outcome::Absent, nullptr, {}};
      if (!ready(before)) return {Outcome::Halted, nullptr, {}};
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
  std::vector<std::string> lastParts_;  // the way last walked ...
  std::shared_ptr<disk::Dir> lastDir_;   // ... and the directory at its end
  uint32_t mask_ = disk::CreationMask();
};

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

// A directory this run created read-only, or without search or write for
// its owner: it is created open enough to fill and gets its own mode after
// the last entry.
struct Closing {
  std::string joined;
  disk::DirId id;
  uint32_t perm;
};

class DiskWriter::Impl {
 public:
  explicit Impl(const std::string& destPath) : tree(destPath) {}

  Tree tree;
  // Set-id bits and the owner-access dance are decided once per run.
  bool bind = disk::PermissionsBind();
  std::vector<Closing> closing;

  // The file being filled.
  NewFile file;

  Outcome dir(const FileSpec& spec, const Route& route, const CatchUp& catchUp);
  Outcome link(const FileSpec& spec, const Route& route);
  Outcome create(const FileSpec& spec, const Route& route, const CatchUp& catchUp);
  bool open(const FileSpec& spec, const Route& route, std::shared_ptr<disk::Dir> dir, bool replace,
            disk::Fault& fault);
};

namespace {
Outcome skipped() { return {Outcome::Kind::Skipped, {}, {}}; }
Outcome failed(std::string_view lead, Error err) { return {Outcome::Kind::Failed, lead, std::move(err)}; }
Outcome stop(std::string_view lead, Error err) { return {Outcome::Kind::Stop, lead, std::move(err)}; }
}  // namespace

Outcome DiskWriter::Impl::dir(const FileSpec& spec, const Route& route, const CatchUp& catchUp) {
  uint32_t perm = PermissionOf(spec.Meta.Mode);
  // A user other than root could not create the entries inside otherwise.
  bool late = bind && (perm & 0700) != 0700;
  bool caughtUp = !catchUp;
  CatchUp once = [&] {
    caughtUp = true;
    return catchUp();
  };
  auto w = tree.Walk(spec.Path, route.dirs, late ? perm | 0700 : perm, true, caughtUp ? nullptr : &once);
  if (w.outcome == Tree::Outcome::Halted) return {Outcome::Kind::Halted, {}, {}};
  if (w.outcome == Tree::Outcome::Link) return skipped();
  if (w.outcome == Tree::Outcome::Failed) return failed({}, w.err);
  if (late && w.created) {
    Closing c{spec.Path, {}, perm};
    if (!disk::IdOf(*w.dir, c.id)) closing.push_back(std::move(c));
  }
  if (caughtUp || !w.created) return {};
  // Taken back, should a file before it fail: by its name in its parent.
  file.file = {};
  file.dir = std::move(w.parent);
  file.path.clear();
  file.name = route.dirs.back().name;
  file.isDir = true;
  return {Outcome::Kind::Created, {}, {}, true};
}

Outcome DiskWriter::Impl::link(const FileSpec& spec, const Route& route) {
  auto w = tree.Walk(spec.Path, route.dirs, kParentPerm);
  if (w.outcome == Tree::Outcome::Link) return skipped();
  if (w.outcome == Tree::Outcome::Failed) return failed({}, w.err);
  const std::string& target = spec.Meta.LinkDest;
  if (disk::Fault f = disk::MakeLink(target, *w.dir, route.name)) {
    return failed({}, f.As("symlink", target + " " + spec.Path));
  }
  return {};
}

Outcome DiskWriter::Impl::create(const FileSpec& spec, const Route& route, const CatchUp& catchUp) {
  // With catchUp, the file may be made ahead of the entries before it as
  // long as nothing else is made or removed for it; catchUp comes first
  // otherwise.
  bool caughtUp = !catchUp;
  CatchUp once = [&] {
    caughtUp = true;
    return catchUp();
  };
  auto w = tree.Walk(spec.Path, route.dirs, kParentPerm, false, caughtUp ? nullptr : &once);
  if (w.outcome == Tree::Outcome::Halted) return {Outcome::Kind::Halted, {}, {}};
  if (w.outcome == Tree::Outcome::Link) return skipped();
  if (w.outcome == Tree::Outcome::Failed) return {Outcome::Kind::Fatal, "Error while creating directory : ", w.err};
  disk::Fault f;
  if (!caughtUp && open(spec, route, w.dir, false, f)) return {Outcome::Kind::Fill, {}, {}, true};
  if (!caughtUp && !once()) return {Outcome::Kind::Halted, {}, {}};
  if (!open(spec, route, std::move(w.dir), true, f)) {
    if (f.why == disk::Why::Link) return skipped();
    return failed("create file err ", f.As("open", spec.Path));
  }
  return {Outcome::Kind::Fill, {}, {}};
}

bool DiskWriter::Impl::open(const FileSpec& spec, const Route& route, std::shared_ptr<disk::Dir> dir, bool replace,
                            disk::Fault& fault) {
  uint32_t perm = PermissionOf(spec.Meta.Mode);
  disk::File out;
  if ((fault = disk::CreateFile(*dir, route.name, spec.Path, perm, out, replace))) return false;
  disk::KeepSetIdOfOwner(out, spec.Meta.UID, spec.Meta.Gid, perm);
  // The new file has its bits already when they are all it was created
  // with, the mask took none of them, and no default ACL had a say.
  bool setMode = perm != (perm & 0666 & ~tree.Mask()) || !disk::PlainCreation(*dir);
  // Assigned field by field: the strings keep their memory from the last file.
  file.file = std::move(out);
  file.isDir = false;
  file.dir = std::move(dir);
  file.path = spec.Path;
  file.name = route.name;
  file.perm = perm;
  file.setMode = setMode;
  file.mtime = spec.Meta.StMtime;
  return true;
}

// The permission bits and, last, the times, so that nothing after them moves
// the modification time.
Outcome FinishFile(NewFile& f) {
  if (f.isDir) return {};
  disk::FinishStep step{};
  disk::Fault fault = disk::FinishFile(f.file, *f.dir, f.name, f.setMode ? &f.perm : nullptr, f.mtime, step);
  if (!fault) return {};
  switch (step) {
    case disk::FinishStep::Close:
      return stop("close file err ", fault.As("close", f.path));
    case disk::FinishStep::Mode:
      return stop("chmod err ", fault.As("chmod", f.path));
    case disk::FinishStep::Times:
      break;
  }
  return stop({}, fault.As("chtimes", f.path));
}

void TakeBack(NewFile& f) {
  if (f.file.Get() != -1) (void)f.file.Close();
  if (f.dir) (void)(f.isDir ? disk::RemoveDir(*f.dir, f.name) : disk::RemoveFile(*f.dir, f.name));
  f.dir.reset();
}

DiskWriter::DiskWriter(const std::string& destPath) : impl_(std::make_unique<Impl>(destPath)) {}
DiskWriter::~DiskWriter() = default;

namespace {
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

Outcome DiskWriter::Begin(const FileSpec& spec, const CatchUp& catchUp) {
  bool isDir = spec.Kind == EntryKind::Dir;
  Route route = RouteOf(spec.Path, impl_->tree.RootLen(), isDir);
  if (route.outside) return skipped();
  if (Outcome o = refusedName(spec, impl_->tree.RootLen()); o.kind != Outcome::Kind::Created) return o;
  if (!contained(impl_->tree, spec.Path, route)) return skipped();
  switch (spec.Kind) {
    case EntryKind::Dir:
      return impl_->dir(spec, route, catchUp);
    case EntryKind::Link:
      return impl_->link(spec, route);
    case EntryKind::File:
      break;
  }
  return impl_->create(spec, route, catchUp);
}

Writer& DiskWriter::Output() { return impl_->file.file; }

Outcome DiskWriter::Finish() { return FinishFile(impl_->file); }

NewFile DiskWriter::TakeFile() { return std::move(impl_->file); }

// Deepest first (they were created parents first), each reached again from
// the destination without following a link, and changed through its handle
// only when it still is the directory that was created.
std::vector<Outcome> DiskWriter::Settle() {
  std::vector<Outcome> failures;
  Tree& tree = impl_->tree;
  for (auto it = impl_->closing.rbegin(); it != impl_->closing.rend(); ++it) {
    Route route = RouteOf(it->joined, tree.RootLen(), true);
    auto w = tree.Walk(it->joined, route.dirs, std::nullopt);
    disk::DirId id;
    if (w.outcome != Tree::Outcome::Ok || disk::IdOf(*w.dir, id) || id != it->id) continue;
    if (disk::Fault f = disk::SetDirMode(*w.dir, it->perm)) {
      failures.push_back(failed("chmod err ", f.As("chmod", it->joined)));
    }
  }
  impl_->closing.clear();
  return failures;
}

}  // namespace vx::varchive
