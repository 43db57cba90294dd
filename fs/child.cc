#include "fs/child.h"

#include "common/broker_error.h"
#include "common/limits.h"
#include "platform/stat_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace filebroker {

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
  struct stat examined {};
  if (::fstatat(parent->fd.get(), name.c_str(), &examined, AT_SYMLINK_NOFOLLOW) != 0) {
    failOpen(errno, BrokerError::unavailable);
  }
  if (!S_ISDIR(examined.st_mode) && !S_ISREG(examined.st_mode)) fail(BrokerError::unsupported);
  // O_NOFOLLOW refuses a link swapped in since the look-up; O_NONBLOCK keeps a swapped-in FIFO from
  // blocking the broker.
  UniqueFd fd(::openat(parent->fd.get(), name.c_str(), flags));
  if (!fd) failOpen(errno, BrokerError::unavailable);
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) fail(BrokerError::unavailable);
  bool acceptable = S_ISDIR(opened.st_mode) || (S_ISREG(opened.st_mode) && opened.st_nlink == 1);
  if (!acceptable) fail(BrokerError::unsupported);
  // A mount point would lead out of the file system the client's root lies on.
  if (opened.st_dev != parent->initial.st_dev) fail(BrokerError::unsupported);
  auto entry = std::make_shared<Entry>(std::move(fd), parent, std::nullopt, name, opened);
  if (!sameObject(opened, examined)) fail(BrokerError::changed);
  return entry;
}

}  // namespace filebroker
