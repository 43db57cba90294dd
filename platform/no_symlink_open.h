#pragma once

#include "platform/unique_fd.h"

namespace filebroker {

/// Opens `path` with `openFlags`, refusing a symbolic link in any component of it, the last one
/// included. A relative path starts at the working directory. On failure the result is empty and errno
/// tells why.
///
/// Linux: openat2 with RESOLVE_NO_SYMLINKS. Where openat2 is missing (ENOSYS) or refused by a seccomp
/// profile (EPERM), the path is walked one component at a time with O_NOFOLLOW, with the same outcome.
[[nodiscard]] UniqueFd openNoSymlinks(const char* path, int openFlags);

/// The component-by-component walk alone; exposed so that tests and benchmarks can reach it directly.
[[nodiscard]] UniqueFd openNoSymlinksByWalk(const char* path, int openFlags);

}  // namespace filebroker
