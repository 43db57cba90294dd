#include "fuzz/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace filebroker::fuzz {
namespace {

void mustSucceed(bool ok, const char* what, const std::string& path) {
  if (ok) return;
  std::fprintf(stderr, "fuzz fixture: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

void removeBelow(int dir) {
  int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return;
  DIR* stream = ::fdopendir(listFd);
  if (!stream) {
    ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* record = ::readdir(stream)) {
    if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0) names.emplace_back(record->d_name);
  }
  ::closedir(stream);
  for (const std::string& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) {
      removeBelow(sub);
      ::close(sub);
    }
    (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

void makeDir(const std::string& path, unsigned mode) {
  mustSucceed(::mkdir(path.c_str(), mode) == 0 || errno == EEXIST, "mkdir", path);
}

void makeFile(const std::string& path, std::string_view content) {
  if (::access(path.c_str(), F_OK) == 0) return;
  std::string temporary = path + ".new-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  mustSucceed(fd >= 0, "create", temporary);
  bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  mustSucceed(written, "write", temporary);
  mustSucceed(::rename(temporary.c_str(), path.c_str()) == 0, "rename", path);
}

void makeSymlink(const std::string& target, const std::string& path) {
  mustSucceed(::symlink(target.c_str(), path.c_str()) == 0 || errno == EEXIST, "symlink", path);
}

void makeFifo(const std::string& path) {
  mustSucceed(::mkfifo(path.c_str(), 0644) == 0 || errno == EEXIST, "mkfifo", path);
}

void makeHardLink(const std::string& existing, const std::string& path) {
  mustSucceed(::link(existing.c_str(), path.c_str()) == 0 || errno == EEXIST, "link", path);
}

void removeTree(const std::string& path) {
  int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    removeBelow(dir);
    ::close(dir);
  }
  (void)::rmdir(path.c_str());
}

void violated(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "filebroker fuzz check failed: %.*s\n  %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

}  // namespace filebroker::fuzz
