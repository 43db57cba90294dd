#include "tests/support/temp_tree.h"

#include "platform/dir_stream.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <dirent.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace filebroker::testing {
namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

/// Removes everything below the open directory `dir`, by descriptor, so depth is no obstacle: a chain
/// of thousands of levels is far beyond what a path can name.
void removeContents(int dir) {
  (void)::fchmod(dir, 0700);
  std::vector<std::string> names;
  {
    DirStream stream = DirStream::open(dir, O_RDONLY | O_CLOEXEC);
    if (!stream) return;
    while (const dirent* record = ::readdir(stream.get())) {
      if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0) names.emplace_back(record->d_name);
    }
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) removeContents(sub.get());
      (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    } else {
      (void)::unlinkat(dir, name.c_str(), 0);
    }
  }
}

}  // namespace

TempTree::TempTree() {
  char pattern[] = "/tmp/filebroker-test-XXXXXX";
  check(::mkdtemp(pattern) != nullptr, "mkdtemp");
  root_ = pattern;
  // Reachable by the unprivileged user some tests run the broker as.
  check(::chmod(root_.c_str(), 0755) == 0, "chmod root");
}

TempTree::~TempTree() {
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
  UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) removeContents(dir.get());
  (void)::rmdir(root_.c_str());
}

std::string TempTree::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

std::string TempTree::dir(std::string_view relative, unsigned mode) {
  std::string p = path(relative);
  check(::mkdir(p.c_str(), mode) == 0 || errno == EEXIST, "mkdir " + p);
  check(::chmod(p.c_str(), mode) == 0, "chmod " + p);
  return p;
}

std::string TempTree::file(std::string_view relative, std::string_view content, unsigned mode) {
  std::string p = path(relative);
  {
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    check(static_cast<bool>(fd), "create " + p);
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t put = ::write(fd.get(), content.data() + done, content.size() - done);
      check(put > 0, "write " + p);
      done += static_cast<std::size_t>(put);
    }
  }
  check(::chmod(p.c_str(), mode) == 0, "chmod " + p);
  return p;
}

std::string TempTree::fifo(std::string_view relative) {
  std::string p = path(relative);
  check(::mkfifo(p.c_str(), 0644) == 0, "mkfifo " + p);
  return p;
}

std::string TempTree::socket(std::string_view relative) {
  std::string p = path(relative);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (p.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + p);
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  // The socket file stays behind when the socket closes, which is all a test needs.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  check(static_cast<bool>(fd), "socket");
  check(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind " + p);
  return p;
}

std::string TempTree::symlink(std::string_view target, std::string_view relative) {
  std::string p = path(relative);
  check(::symlink(std::string(target).c_str(), p.c_str()) == 0, "symlink " + p);
  return p;
}

std::string TempTree::hardlink(std::string_view existing, std::string_view relative) {
  std::string p = path(relative);
  check(::link(path(existing).c_str(), p.c_str()) == 0, "link " + p);
  return p;
}

std::string TempTree::chain(std::string_view relative, int depth, std::string_view component) {
  std::string p = relative.empty() ? root_ : dir(relative);
  UniqueFd at(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  check(static_cast<bool>(at), "open " + p);
  std::string name(component);
  for (int i = 0; i < depth; ++i) {
    // Relative to a descriptor: the full path of a deep chain is far beyond PATH_MAX.
    bool made = ::mkdirat(at.get(), name.c_str(), 0755) == 0 || errno == EEXIST;
    UniqueFd next(made ? ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW) : -1);
    check(static_cast<bool>(next), "chain level " + std::to_string(i));
    at = std::move(next);
    if (p.size() < 3000) p += "/" + name;
  }
  return p;
}

bool TempTree::mountTmpfs(std::string_view relative) {
  std::string p = dir(relative);
  if (::mount("filebroker-test", p.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
  mounts_.push_back(p);
  return true;
}

bool TempTree::bindMount(const std::string& source, std::string_view relative) {
  std::string p = path(relative);
  if (::mount(source.c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  mounts_.push_back(p);
  return true;
}

void TempTree::unmount(std::string_view relative) {
  std::string p = path(relative);
  (void)::umount2(p.c_str(), MNT_DETACH);
  mounts_.erase(std::remove(mounts_.begin(), mounts_.end(), p), mounts_.end());
}

std::vector<std::string> readdirOrder(const std::string& path) {
  DIR* stream = ::opendir(path.c_str());
  if (!stream) throw std::runtime_error("opendir " + path);
  std::vector<std::string> names;
  while (const dirent* record = ::readdir(stream)) {
    if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0) names.emplace_back(record->d_name);
  }
  ::closedir(stream);
  return names;
}

}  // namespace filebroker::testing
