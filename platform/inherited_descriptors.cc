#include "platform/inherited_descriptors.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__linux__)
#include <dirent.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>

namespace filebroker {
namespace {

constexpr int firstInherited = STDERR_FILENO + 1;

/// Every number the kernel can have handed out. The hard limit, not the soft one: a host may lower the
/// soft limit for its child after opening descriptors above it. Without a finite limit, Linux's default
/// fs.nr_open, which no descriptor number reaches.
int highestPossibleDescriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return (1 << 20) - 1;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_max, INT_MAX)) - 1;
}

void closeEveryNumber() {
  const int last = highestPossibleDescriptor();
  for (int fd = firstInherited; fd <= last; ++fd) UniqueFd(fd).reset();
}

#if defined(__linux__)

/// One call, Linux 5.9 on. A sandbox may refuse it (EPERM from an older container profile) as well as an
/// older kernel (ENOSYS); either way the slower ways below do the same.
bool closeRange() { return ::syscall(SYS_close_range, firstInherited, ~0U, 0U) == 0; }

/// The descriptors /proc lists, so that only those open are closed. False when /proc cannot be read.
bool closeListed() {
  UniqueFd list(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!list) return false;
  alignas(dirent64) char records[4096];
  while (true) {
    const ssize_t size = ::getdents64(list.get(), records, sizeof records);
    if (size < 0) return false;
    if (size == 0) return true;
    // Closing as we go is safe: /proc lists descriptors in the order of their numbers, and the
    // position is the number reached, not an index that closing would shift.
    for (ssize_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const dirent64*>(records + at);
      at += record->d_reclen;
      int fd = 0;
      const char* digit = record->d_name;
      for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
      if (*digit != '\0' || digit == record->d_name || fd < firstInherited || fd == list.get()) continue;
      UniqueFd(fd).reset();
    }
  }
}

#endif

}  // namespace

void closeInheritedDescriptors() noexcept {
#if defined(__linux__)
  if (closeRange() || closeListed()) return;
#endif
  closeEveryNumber();
}

}  // namespace filebroker
