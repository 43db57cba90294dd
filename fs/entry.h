#pragma once

#include "common/result.h"
#include "platform/object_record.h"
#include "platform/unique_fd.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>

namespace filebroker {

/// One opened directory or regular file, held by descriptor. A child entry holds its parent, so every
/// entry ends a chain that leads back to exactly one root entry (the one with a `rootPath`).
/// Shared: a handle, a child and a running operation each keep it alive; the descriptor closes with the
/// last of them.
class Entry {
 public:
  Entry(UniqueFd fd, std::shared_ptr<Entry> parent, std::optional<std::string> rootPath, std::string name,
        const ObjectRecord& opened);
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  /// Closes the descriptor, then lets go of the ancestors one level at a time, so that dropping the
  /// last entry of a chain thousands deep never recurses.
  ~Entry();

  /// Proves the entry is still the object that was opened and is still reachable the way it was
  /// reached: descriptor unchanged, then every ancestor, then the root path re-opened without links,
  /// then each name from the root down. Refused "changed", "unavailable" or "invalid".
  [[nodiscard]] Status verify() const;

  UniqueFd fd;
  std::shared_ptr<Entry> parent;
  std::optional<std::string> rootPath;
  std::string name;
  struct stat initial;
  /// The mount the object was opened on; its members must lie on the same one.
  MountId mount;
  bool directory;
};

using EntryRef = std::shared_ptr<Entry>;

/// The name `name` in the open directory `directory` must lead, without following a link, to the object
/// whose fresh record is `current`, and (for a file) show the same link count. Refused "changed" otherwise.
[[nodiscard]] Status checkName(int directory, const std::string& name, const struct stat& current);

}  // namespace filebroker
