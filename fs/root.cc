#include "fs/root.h"

#include "common/open_flags.h"
#include "fs/acceptance.h"
#include "platform/file_system_kind.h"
#include "platform/no_symlink_open.h"
#include "platform/object_record.h"
#include "platform/identity_checks.h"
#include "platform/sealed_open_how.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace filebroker {

// A root path (for an entry, its verify and the probe) is opened with rootOpenFlags, its directory with
// O_DIRECTORY added. Once confined, the broker's openat2 gets through the system-call filter only with
// the sealed flag sets; flags that drifted from them would send every such open down the slower
// component-by-component walk without a word.
static_assert(sealedOpenFlags[0] == rootOpenFlags && sealedOpenFlags[1] == (rootOpenFlags | O_DIRECTORY),
              "the sealed openat2 flags must be rootOpenFlags, without and with O_DIRECTORY");

std::string rootName(std::string_view path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  std::string_view trimmed = path.substr(0, end + 1);
  return std::string(trimmed.substr(trimmed.find_last_of('/') + 1));
}

Result<EntryRef> openRoot(std::string path) {
  struct stat examined {};
  if (::lstat(path.c_str(), &examined) != 0) return BrokerError::unavailable;
  // Links, FIFOs, sockets and devices end here, before anything is opened.
  if (!S_ISDIR(examined.st_mode) && !S_ISREG(examined.st_mode)) return BrokerError::unsupported;
  std::string name = rootName(path);
  UniqueFd fd = openNoSymlinks(path.c_str(), rootOpenFlags);
  if (!fd) return BrokerError::unavailable;
  // The mount is recorded so that members can be held to it; the root itself may lie on any mount.
  ObjectRecord opened;
  if (!recordOpened(fd.get(), opened)) return BrokerError::unavailable;
  FileSystemKind fileSystem = FileSystemKind::kernel;
  if (!recordFileSystem(fd.get(), opened.status, fileSystem)) return BrokerError::unavailable;
  if (!acceptableRoot(opened, fileSystem)) return BrokerError::unsupported;
  // Swapped between lstat and open: what we hold is not what was examined.
  if (!sameObject(opened.status, examined)) return BrokerError::changed;
  return Entry::root(std::move(fd), std::move(path), std::move(name), opened);
}

}  // namespace filebroker
