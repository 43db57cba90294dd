#include "fs/child.h"

#include "common/limits.h"
#include "platform/object_record.h"
#include "platform/stat_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace filebroker {
namespace {

/// A mount point, or a directory or file bind-mounted into the tree, would lead out of the file system
/// and the part of it that the client's root lies in; a bind mount of the same file system keeps its
/// device number, so mounts are compared too.
bool onParentsMount(const Entry& parent, const ObjectRecord& member) {
  if (member.mountRoot) return false;
  return member.status.st_dev == parent.initial.st_dev && sameMount(member.mount, parent.mount);
}

}  // namespace

Result<EntryRef> child(const EntryRef& parent, const std::string& name) {
  if (!parent->directory) return BrokerError::invalid;
  ObjectRecord examined;
  if (!recordMember(parent->fd.get(), name.c_str(), examined)) return openFailure(errno, BrokerError::unavailable);
  if (!S_ISDIR(examined.status.st_mode) && !S_ISREG(examined.status.st_mode)) return BrokerError::unsupported;
  // Refused before it is opened, so opening never triggers an automount or enters a mounted file system.
  if (!onParentsMount(*parent, examined)) return BrokerError::unsupported;
  // O_NOFOLLOW refuses a link swapped in since the look-up; O_NONBLOCK keeps a swapped-in FIFO from
  // blocking the broker and O_NOCTTY a swapped-in terminal from becoming its controlling terminal.
  UniqueFd fd(::openat(parent->fd.get(), name.c_str(), flags));
  if (!fd) return openFailure(errno, BrokerError::unavailable);
  ObjectRecord opened;
  if (!recordOpened(fd.get(), opened)) return BrokerError::unavailable;
  const struct stat& status = opened.status;
  bool acceptable = S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1);
  if (!acceptable) return BrokerError::unsupported;
  // A mount made over the name between the look-up and the open.
  if (!onParentsMount(*parent, opened)) return BrokerError::unsupported;
  auto entry = std::make_shared<Entry>(std::move(fd), parent, std::nullopt, name, opened);
  if (!sameObject(status, examined.status)) return BrokerError::changed;
  return entry;
}

}  // namespace filebroker
