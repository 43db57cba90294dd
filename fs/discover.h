#pragma once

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
};

/// Lists `directory` (no query) or searches the tree below it for names containing `query`, bounded by
/// maxScanned names, `resultLimit` results, maxDepth levels and maxWalkNanos. Registers nothing: the
/// caller registers the results, so a failed walk leaves no handle and no descriptor behind.
/// `directory` must have been verified just before (as the broker verifies every request's entry);
/// it is verified again after the walk, and so is every result.
[[nodiscard]] Result<Discovery> discover(const EntryRef& directory, const std::optional<std::string>& query,
                                         std::int64_t resultLimit);

}  // namespace filebroker
