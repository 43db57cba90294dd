#pragma once

#include <sys/stat.h>

namespace filebroker {

/// Two records show one and the same object exactly when device and inode number agree.
inline bool sameObject(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// True when a regular file's content and status are as they were: link count, size, and both parts of
/// the modification and status-change times. Any write, truncation, link change or chmod moves one.
inline bool sameFileState(const struct stat& a, const struct stat& b) noexcept {
#if defined(__APPLE__)
  const auto& am = a.st_mtimespec; const auto& bm = b.st_mtimespec;
  const auto& ac = a.st_ctimespec; const auto& bc = b.st_ctimespec;
#else
  const auto& am = a.st_mtim; const auto& bm = b.st_mtim;
  const auto& ac = a.st_ctim; const auto& bc = b.st_ctim;
#endif
  return a.st_nlink == b.st_nlink && a.st_size == b.st_size && am.tv_sec == bm.tv_sec &&
         am.tv_nsec == bm.tv_nsec && ac.tv_sec == bc.tv_sec && ac.tv_nsec == bc.tv_nsec;
}

}  // namespace filebroker
