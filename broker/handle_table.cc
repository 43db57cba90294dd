#include "broker/handle_table.h"

#include "common/limits.h"

#include <limits>
#include <utility>

namespace filebroker {

bool HandleTable::canAdd() const noexcept {
  return entries_.size() < maxHandles && next_ != std::numeric_limits<std::int64_t>::max();
}

std::int64_t HandleTable::add(EntryRef entry) {
  const std::int64_t handle = next_;
  entries_.emplace(handle, std::move(entry));
  // After the one step that can throw, so a failed registration uses up no number.
  ++next_;
  return handle;
}

EntryRef HandleTable::find(std::int64_t handle) const {
  auto found = entries_.find(handle);
  return found == entries_.end() ? nullptr : found->second;
}

bool HandleTable::remove(std::int64_t handle) noexcept { return entries_.erase(handle) == 1; }

std::int64_t HandleTable::freeSlots() const noexcept {
  return static_cast<std::int64_t>(maxHandles) - static_cast<std::int64_t>(entries_.size());
}

}  // namespace filebroker
