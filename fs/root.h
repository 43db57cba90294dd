#pragma once

#include "fs/entry.h"

#include <string>
#include <string_view>

namespace filebroker {

/// The name a root entry is described by: its last component, trailing slashes ignored; "/" for "/".
std::string rootName(std::string_view path);

/// Opens the directory or singly linked regular file at `path` as a root entry (not yet registered).
/// Examined without following its last component, opened without following any link, and proved to be
/// the examined object, so a path swapped in between is refused.
[[nodiscard]] Result<EntryRef> openRoot(std::string path);

}  // namespace filebroker
