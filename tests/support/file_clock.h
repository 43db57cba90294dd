#pragma once

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace filebroker::testing {

/// Returns once the file system's timestamp clock has moved past the status-change time of `path`.
/// File systems stamp inodes from a coarse clock, so a change made in the same tick as the file was
/// created can leave every time field as it was; a test that expects a change to be noticed must first
/// let the clock move. It stamps a scratch file on the same file system (TempTree lives under /tmp too),
/// unlinked at once and outside the test's tree, so no directory a test watches gains a member.
inline void waitForClockPast(const std::string& path) {
  struct stat target {};
  if (::lstat(path.c_str(), &target) != 0) throw std::runtime_error("lstat " + path);
  char scratch[] = "/tmp/filebroker-clock-XXXXXX";
  UniqueFd scratchFile(::mkstemp(scratch));
  if (!scratchFile) throw std::runtime_error("mkstemp");
  (void)::unlink(scratch);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool moved = false;
  while (!moved && std::chrono::steady_clock::now() < deadline) {
    struct stat now {};
    if (::futimens(scratchFile.get(), nullptr) != 0 || ::fstat(scratchFile.get(), &now) != 0) break;
    moved = now.st_ctim.tv_sec > target.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == target.st_ctim.tv_sec && now.st_ctim.tv_nsec > target.st_ctim.tv_nsec);
  }
  if (!moved) throw std::runtime_error("the file system clock did not move past " + path);
}

}  // namespace filebroker::testing
