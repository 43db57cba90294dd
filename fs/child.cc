#include "fs/child.h"

#include "common/broker_error.h"
#include "common/limits.h"
#include "platform/object_record.h"
#include "platform/stat_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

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

std::string component(const boost::json::value* value) {
  if (!value || !value->is_string()) fail(BrokerError::invalid);
  std::string_view name = value->get_string();
  if (name.empty() || name.size() > maxNameBytes) fail(BrokerError::invalid);
  // Anything that could name something other than one member of this directory.
  if (name == "." || name == "..") fail(BrokerError::invalid);
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) fail(BrokerError::invalid);
  return std::string(name);
}

EntryRef child(const EntryRef& parent, const std::string& name) {
  if (!parent->directory) fail(BrokerError::invalid);
  ObjectRecord examined;
  if (!recordMember(parent->fd.get(), name.c_str(), examined)) failOpen(errno, BrokerError::unavailable);
  if (!S_ISDIR(examined.status.st_mode) && !S_ISREG(examined.status.st_mode)) fail(BrokerError::unsupported);
  // Refused before it is opened, so opening never triggers an automount or enters a mounted file system.
  if (!onParentsMount(*parent, examined)) fail(BrokerError::unsupported);
  // O_NOFOLLOW refuses a link swapped in since the look-up; O_NONBLOCK keeps a swapped-in FIFO from
  // blocking the broker and O_NOCTTY a swapped-in terminal from becoming its controlling terminal.
  UniqueFd fd(::openat(parent->fd.get(), name.c_str(), flags));
  if (!fd) failOpen(errno, BrokerError::unavailable);
  ObjectRecord opened;
  if (!recordOpened(fd.get(), opened)) fail(BrokerError::unavailable);
  const struct stat& status = opened.status;
  bool acceptable = S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && status.st_nlink == 1);
  if (!acceptable) fail(BrokerError::unsupported);
  // A mount made over the name between the look-up and the open.
  if (!onParentsMount(*parent, opened)) fail(BrokerError::unsupported);
  auto entry = std::make_shared<Entry>(std::move(fd), parent, std::nullopt, name, opened);
  if (!sameObject(status, examined.status)) fail(BrokerError::changed);
  return entry;
}

}  // namespace filebroker
