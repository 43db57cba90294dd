#pragma once

#include "fs/entry.h"

#include <string>

namespace filebroker {

/// Opens the member `name` of the directory entry `parent` as a new, unregistered entry. Never follows
/// a link, never leaves the parent's device, accepts only directories and singly linked regular files,
/// and proves that what it opened is what it examined.
[[nodiscard]] Result<EntryRef> child(const EntryRef& parent, const std::string& name);

}  // namespace filebroker
