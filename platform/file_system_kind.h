#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace filebroker {

/// Whether a file system holds data someone stored, or is a window the kernel draws on request (/proc,
/// /sys and their kin), whose files claim a size of 0 or 4096 whatever they hold and whose content is
/// made afresh on every read.
enum class FileSystemKind : std::uint8_t { stored, kernel };

/// The kind of the file system that holds the object open on `fd`, whose fstat record is `status`.
/// False (errno set) when the kernel cannot tell.
[[nodiscard]] bool recordFileSystem(int fd, const struct stat& status, FileSystemKind& kind);

}  // namespace filebroker
