#pragma once

#include "common/result.h"
#include "fs/entry.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace filebroker {

/// The entries a client holds, by handle. Numbers count up from 1 and are never reused, so a stale
/// handle can never name a newer object; at most maxHandles are held at once.
class HandleTable {
 public:
  /// Whether another entry may be registered: a free slot and a number left.
  [[nodiscard]] bool canAdd() const noexcept;
  /// The number the next registered entry gets.
  std::int64_t nextHandle() const noexcept { return next_; }
  /// Registers `entry` under nextHandle(); only after canAdd(). Throws only std::bad_alloc, and then
  /// registers nothing and uses up no number.
  std::int64_t add(EntryRef entry);
  /// The entry under `handle`, or null.
  [[nodiscard]] EntryRef find(std::int64_t handle) const;
  /// Forgets `handle`, and the listing cursors handed out for it; false when it names nothing.
  bool remove(std::int64_t handle) noexcept;
  /// Whether a paged listing of `handle` may go on from `cursor`: 0 (the start), or one of the last
  /// maxCursorsPerHandle cursors handed out for this handle. Nothing else is ever sought in its directory.
  [[nodiscard]] bool acceptsCursor(std::int64_t handle, std::int64_t cursor) const;
  /// Remembers `cursor` as handed out for the open `handle`, forgetting the oldest beyond the bound.
  void handOutCursor(std::int64_t handle, std::int64_t cursor);
  /// Forgets every handle; numbering goes on where it was.
  void clear() noexcept { entries_.clear(); }

  std::size_t size() const noexcept { return entries_.size(); }
  /// How many more entries may be registered.
  std::int64_t freeSlots() const noexcept;

 private:
  struct Held {
    EntryRef entry;
    /// Oldest first; empty (and unallocated) until the handle's listing is first paged.
    std::vector<std::int64_t> cursors;
  };
  std::unordered_map<std::int64_t, Held> entries_;
  std::int64_t next_ = 1;
};

}  // namespace filebroker
