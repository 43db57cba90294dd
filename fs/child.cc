#include "fs/child.h"

#include "common/open_flags.h"
#include "fs/acceptance.h"
#include "platform/object_record.h"
#include "platform/identity_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace filebroker {
Result<EntryRef> child(const EntryRef& parent, const std::string& name) {
  if (!parent->directory()) return BrokerError::invalid;
  ObjectRecord examined;
  if (!recordMember(parent->fd(), name.c_str(), examined)) return openFailure(errno, BrokerError::unavailable);
  if (!worthOpening(parent->opened(), examined)) return BrokerError::unsupported;
  // O_NOFOLLOW refuses a link swapped in since the look-up; O_NONBLOCK keeps a swapped-in FIFO from
  // blocking the broker and O_NOCTTY a swapped-in terminal from becoming its controlling terminal.
  UniqueFd fd(::openat(parent->fd(), name.c_str(), memberOpenFlags));
  if (!fd) return openFailure(errno, BrokerError::unavailable);
  ObjectRecord opened;
  if (!recordOpened(fd.get(), opened)) return BrokerError::unavailable;
  if (!acceptableMember(parent->opened(), opened)) return BrokerError::unsupported;
  // Swapped between the look-up and the open: what we hold is not what was examined.
  if (!sameObject(opened.status, examined.status)) return BrokerError::changed;
  return Entry::child(std::move(fd), parent, name, opened);
}

}  // namespace filebroker
