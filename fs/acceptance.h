#pragma once

#include "platform/file_system_kind.h"
#include "platform/object_record.h"

#include <sys/stat.h>

namespace filebroker {

/// The objects the broker holds: a directory, or a regular file with exactly one link. A second hard
/// link would let the same content be reached by a path nobody verified; links, FIFOs, sockets and
/// devices are never served.
[[nodiscard]] inline bool acceptableObject(const struct stat& status) noexcept {
  return S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1);
}

/// A root: an acceptable object on a file system that stores data. The kernel's windows (/proc, /sys and
/// their kin) are refused: their files announce a size the content does not have, so a read would answer
/// "" or "changed" for what is there, and /proc/self would hand a client the broker's own environment,
/// memory map and descriptors. Members need no such test: each lies on its parent's device and mount,
/// so on the file system the root was accepted on.
[[nodiscard]] inline bool acceptableRoot(const ObjectRecord& root, FileSystemKind fileSystem) noexcept {
  return acceptableObject(root.status) && fileSystem == FileSystemKind::stored;
}

/// A member lies in its parent's part of the file system: a mount point, or a directory or file
/// bind-mounted into the tree, would lead out of it; a bind mount of the same file system keeps its
/// device number, so mounts are compared too.
[[nodiscard]] inline bool onParentsMount(const ObjectRecord& parent, const ObjectRecord& member) noexcept {
  if (member.mountRoot) return false;
  return member.status.st_dev == parent.status.st_dev && sameMount(member.mount, parent.mount);
}

/// A member as examined by name, before it is opened: of a kind that may be held (its link count is
/// only trusted once opened) and in its parent's part of the file system, so that opening it never
/// triggers an automount or enters a mounted file system.
[[nodiscard]] inline bool worthOpening(const ObjectRecord& parent, const ObjectRecord& member) noexcept {
  const bool kind = S_ISDIR(member.status.st_mode) || S_ISREG(member.status.st_mode);
  return kind && onParentsMount(parent, member);
}

/// A member as opened: an acceptable object, still in its parent's part of the file system (a mount
/// made over the name between the look-up and the open is refused here).
[[nodiscard]] inline bool acceptableMember(const ObjectRecord& parent, const ObjectRecord& member) noexcept {
  return acceptableObject(member.status) && onParentsMount(parent, member);
}

}  // namespace filebroker
