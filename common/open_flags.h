#pragma once

#include <fcntl.h>

/// The flags every object the broker serves is opened with. Fixed at build time.
namespace filebroker {

/// Opening a member relative to a directory descriptor: never follow a final symbolic link, never block
/// on a FIFO or device that was swapped in, never take a swapped-in terminal as the controlling
/// terminal, never leak into a child process.
inline constexpr int memberOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
/// Opening an absolute path. The refusal of symbolic links in every component is added by
/// platform/no_symlink_open, since each system spells it differently.
inline constexpr int rootOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace filebroker
