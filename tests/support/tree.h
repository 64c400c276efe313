// For the POSIX extraction tests: a tree as it stands on disk, to compare
// two extractions, and a pipe fed from memory by a thread of its own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_builder.h"
#include "support/tempdir.h"

namespace vx::testing {

struct TreeNode {
  std::string path;
  unsigned mode = 0;
  int64_t mtime = 0;
  std::string content;  // a file's bytes or a link's target
  bool operator==(const TreeNode&) const = default;
};

// Every node below `root`, by path. A file whose extraction failed keeps the
// time it was written at, which differs from run to run: only the archive's
// time is kept, any other reads -1.
inline std::vector<TreeNode> TreeOf(const std::string& root) {
  std::vector<TreeNode> nodes;
  if (!std::filesystem::exists(root)) return nodes;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    TreeNode n{e.path().string().substr(root.size()), st.st_mode, 0, {}};
    if (S_ISREG(st.st_mode)) {
      n.mtime = st.st_mtime == EntryFields{}.mtime ? st.st_mtime : -1;
      n.content = ReadFile(e.path());
    } else if (S_ISLNK(st.st_mode)) {
      n.content = std::filesystem::read_symlink(e.path()).string();
    }
    nodes.push_back(std::move(n));
  }
  std::sort(nodes.begin(), nodes.end(), [](const TreeNode& x, const TreeNode& y) { return x.path < y.path; });
  return nodes;
}

// A pipe whose write end a thread fills with `bytes`, then closes. Dropping
// it closes the read end first, so that a feeder still writing gets EPIPE
// (with SIGPIPE ignored) and stops.
class PipeFeeder {
 public:
  explicit PipeFeeder(const std::string& bytes) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    read_ = fds[0];
    feeder_ = std::thread([&bytes, w = fds[1]] {
      for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(w, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::close(w);
    });
  }
  ~PipeFeeder() {
    if (read_ >= 0) ::close(read_);
    if (feeder_.joinable()) feeder_.join();
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

  // The read end; -1 when no pipe could be made.
  int Fd() const { return read_; }

 private:
  int read_ = -1;
  std::thread feeder_;
};

}  // namespace vx::testing
