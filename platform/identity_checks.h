#pragma once

#include <sys/stat.h>

namespace filebroker {

/// Two records show one and the same object exactly when device and inode number agree.
inline bool sameObject(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// A record's modification time, to the nanosecond where the file system keeps it.
inline const struct timespec& modificationTime(const struct stat& record) noexcept {
#if defined(__APPLE__)
  return record.st_mtimespec;
#else
  return record.st_mtim;
#endif
}

/// A record's status-change time.
inline const struct timespec& statusChangeTime(const struct stat& record) noexcept {
#if defined(__APPLE__)
  return record.st_ctimespec;
#else
  return record.st_ctim;
#endif
}

/// True when a regular file's content and status are as they were: link count, size, and both parts of
/// the modification and status-change times. Any write, truncation, link change or chmod moves one.
inline bool sameFileState(const struct stat& a, const struct stat& b) noexcept {
  const struct timespec& am = modificationTime(a);
  const struct timespec& bm = modificationTime(b);
  const struct timespec& ac = statusChangeTime(a);
  const struct timespec& bc = statusChangeTime(b);
  return a.st_nlink == b.st_nlink && a.st_size == b.st_size && am.tv_sec == bm.tv_sec &&
         am.tv_nsec == bm.tv_nsec && ac.tv_sec == bc.tv_sec && ac.tv_nsec == bc.tv_nsec;
}

}  // namespace filebroker
