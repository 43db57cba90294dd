#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

/// Every bound a client can push against. Fixed at build time; nothing configures them.
namespace filebroker {

/// Largest file "read" returns; a file of exactly this size is read.
inline constexpr std::int64_t maxDocumentBytes = 20 * 1024 * 1024;
/// Most entries the handle table holds at once.
inline constexpr std::size_t maxHandles = 1024;
/// Most names (other than "." and "..") one "list" or "search" examines.
inline constexpr std::int64_t maxScanned = 2000;
/// Most results of one "list" or "search".
inline constexpr std::int64_t maxMatches = 100;
/// Deepest directory level a search reads; the request's directory is level 0.
inline constexpr int maxDepth = 8;
/// Longest request line, in bytes, without its terminator.
inline constexpr std::size_t maxLineBytes = 8192;
/// Longest "path" of a "root" request, in bytes.
inline constexpr std::size_t maxPathBytes = 1023;
/// Longest "query" of a "search" request, in bytes.
inline constexpr std::size_t maxQueryBytes = 1024;
/// Longest member name, in bytes.
inline constexpr std::size_t maxNameBytes = 255;
/// Listing cursors a handle remembers: the most recent ones handed out for it stay valid.
inline constexpr std::size_t maxCursorsPerHandle = 64;
/// Time budget of one listing or search walk on the monotonic clock.
inline constexpr std::uint64_t maxWalkNanos = 1'000'000'000;

/// Opening a member relative to a directory descriptor: never follow a final symbolic link, never block
/// on a FIFO or device that was swapped in, never take a swapped-in terminal as the controlling
/// terminal, never leak into a child process.
inline constexpr int memberOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
/// Opening an absolute path. The refusal of symbolic links in every component is added by
/// platform/no_symlink_open, since each system spells it differently.
inline constexpr int rootOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace filebroker
