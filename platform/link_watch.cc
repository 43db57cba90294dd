#include "platform/link_watch.h"

#include <cerrno>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace filebroker {

#if defined(__linux__)

LinkWatch LinkWatch::start(int fd) {
  UniqueFd queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!queue) {
    // Only a kernel without inotify goes without; a sandbox that refuses it (EPERM) must be told loudly.
    return LinkWatch(errno == ENOSYS ? Start::unsupported : Start::failed, UniqueFd());
  }
  // The magic link names the open file itself, never whatever its name leads to now.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::inotify_add_watch(queue.get(), self.c_str(), IN_ATTRIB) < 0) {
    const bool noProc = errno == ENOENT || errno == ENOTDIR;
    return LinkWatch(noProc ? Start::unsupported : Start::failed, UniqueFd());
  }
  return LinkWatch(Start::watching, std::move(queue));
}

bool LinkWatch::quiet() const {
  alignas(inotify_event) char events[sizeof(inotify_event) + 256];
  // Any event at all counts: a link-count change, an overflowed queue, an unmount.
  return ::read(queue_.get(), events, sizeof events) < 0 && errno == EAGAIN;
}

bool waitForDirectoryUpdates(int dir) {
  // The lock is taken whatever the position; at the end of the directory nothing more is read. One
  // record of the longest name fits.
  alignas(8) char records[512];
  return ::getdents64(dir, records, sizeof records) >= 0;
}

#else

// No inotify here: reads fall back to the checks of the link count and times alone.
LinkWatch LinkWatch::start(int) { return LinkWatch(Start::unsupported, UniqueFd()); }

bool LinkWatch::quiet() const { return true; }

bool waitForDirectoryUpdates(int) { return true; }

#endif

}  // namespace filebroker
