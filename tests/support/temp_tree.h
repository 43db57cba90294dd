#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace filebroker::testing {

/// A fresh directory under /tmp for one test, with helpers for every kind of object the broker must
/// handle or refuse. Everything below it (mounts included) is removed in the destructor.
/// Paths given to the helpers are relative to the tree's root; each helper returns the absolute path.
class TempTree {
 public:
  TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree();

  const std::string& root() const { return root_; }
  std::string path(std::string_view relative) const;

  std::string dir(std::string_view relative, unsigned mode = 0755);
  std::string file(std::string_view relative, std::string_view content = "", unsigned mode = 0644);
  std::string fifo(std::string_view relative);
  std::string socket(std::string_view relative);
  std::string symlink(std::string_view target, std::string_view relative);
  std::string hardlink(std::string_view existing, std::string_view relative);
  /// `depth` nested directories named `component` below `relative`; returns the deepest one.
  std::string chain(std::string_view relative, int depth, std::string_view component = "d");
  /// Mounts a small tmpfs on the directory `relative` (created if missing). Returns false when this
  /// process may not mount (not root, or no mount namespace rights); the caller then skips.
  bool mountTmpfs(std::string_view relative);
  /// Bind-mounts the existing directory or file `source` (absolute) on `relative`, which must exist and be
  /// of the same kind. Returns false when this process may not mount.
  bool bindMount(const std::string& source, std::string_view relative);
  void unmount(std::string_view relative);

 private:
  std::string root_;
  std::vector<std::string> mounts_;
};

/// The names of the directory at `path` in the order readdir yields them, "." and ".." left out.
std::vector<std::string> readdirOrder(const std::string& path);

}  // namespace filebroker::testing
