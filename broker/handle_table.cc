#include "broker/handle_table.h"

#include "common/limits.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace filebroker {

bool HandleTable::canAdd() const noexcept {
  return entries_.size() < maxHandles && next_ != std::numeric_limits<std::int64_t>::max();
}

std::int64_t HandleTable::add(EntryRef entry) {
  const std::int64_t handle = next_;
  entries_.emplace(handle, Held{std::move(entry), {}});
  // After the one step that can throw, so a failed registration uses up no number.
  ++next_;
  return handle;
}

EntryRef HandleTable::find(std::int64_t handle) const {
  auto found = entries_.find(handle);
  return found == entries_.end() ? nullptr : found->second.entry;
}

bool HandleTable::acceptsCursor(std::int64_t handle, std::int64_t cursor) const {
  if (cursor == 0) return true;
  auto found = entries_.find(handle);
  if (found == entries_.end()) return false;
  const std::vector<std::int64_t>& cursors = found->second.cursors;
  return std::find(cursors.begin(), cursors.end(), cursor) != cursors.end();
}

void HandleTable::handOutCursor(std::int64_t handle, std::int64_t cursor) {
  auto found = entries_.find(handle);
  if (found == entries_.end() || acceptsCursor(handle, cursor)) return;
  std::vector<std::int64_t>& cursors = found->second.cursors;
  // Bounded, so a client paging through a huge directory holds the broker's memory constant.
  if (cursors.size() == maxCursorsPerHandle) cursors.erase(cursors.begin());
  cursors.push_back(cursor);
}

bool HandleTable::remove(std::int64_t handle) noexcept { return entries_.erase(handle) == 1; }

std::int64_t HandleTable::freeSlots() const noexcept {
  return static_cast<std::int64_t>(maxHandles) - static_cast<std::int64_t>(entries_.size());
}

}  // namespace filebroker
