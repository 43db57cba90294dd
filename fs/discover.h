#pragma once

#include "common/limits.h"

#include "fs/entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filebroker {

/// What one walk found: the results in the order found, every one verified after the walk, and whether
/// a bound (names, results, depth, time) ended it early.
struct Discovery {
  std::vector<EntryRef> results;
  bool truncated = false;
  /// Names read and refused: not UTF-8, or not an object the broker serves (a link, a special file, a
  /// hard-linked file, another mount, gone or unreadable by the time it was examined). The name that
  /// met a bound, and one that could not be opened for want of descriptors or memory, are not refused.
  std::int64_t skipped = 0;
  /// For a listing cut short: the directory stream's position just before the first name it did not
  /// settle, from which a later listing goes on. Never set for a search.
  std::optional<std::int64_t> resumeAt;
};

/// How far one walk may go. The broker's own requests use the fixed bounds of common/limits.h; another
/// front end on the same core passes its own.
struct WalkBounds {
  std::int64_t names = maxScanned;  // names read (other than "." and "..")
  std::int64_t results = maxMatches;
  int depth = maxDepth;  // deepest level read; the walk's own directory is level 0
  std::uint64_t nanos = maxWalkNanos;  // on the monotonic clock
};

/// Lists `directory` (no query) or searches the tree below it for names containing `query`, bounded by
/// maxScanned names, `resultLimit` results, maxDepth levels and maxWalkNanos. Registers nothing: the
/// caller registers the results, so a failed walk leaves no handle and no descriptor behind.
/// `directory` must have been verified just before (as the broker verifies every request's entry);
/// it is verified again after the walk, and so is every result. A listing starts at the stream position
/// `startAt` (0 is the beginning; anything else must be a `resumeAt` of an earlier listing of the same
/// directory); a search always starts at the beginning.
[[nodiscard]] Result<Discovery> discover(const EntryRef& directory, const std::optional<std::string>& query,
                                         std::int64_t resultLimit, std::int64_t startAt = 0);
/// `discover` within `bounds`.
[[nodiscard]] Result<Discovery> discover(const EntryRef& directory, const std::optional<std::string>& query,
                                         const WalkBounds& bounds, std::int64_t startAt = 0);

}  // namespace filebroker
