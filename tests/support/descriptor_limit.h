#pragma once

#include <sys/resource.h>
#include <sys/types.h>

namespace filebroker::testing {

/// Raises this process's soft RLIMIT_NOFILE to at least `wanted`, so the broker it starts (which
/// inherits the limit) can hold that many descriptors. False when the hard limit is in the way.
inline bool allowDescriptors(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  return true;
}

/// Why a test that leaves the broker no descriptor cannot run in the sanitizer build.
inline constexpr const char* sanitizerNeedsDescriptors =
    "UBSan's vptr check probes memory through a pipe of its own; in a process left without descriptors "
    "it reports every virtual call as invalid";

/// Sets the soft descriptor limit of the running process `pid`, so that an open needing a descriptor
/// number of `limit` or above fails with EMFILE; it can be raised again up to the hard limit. Only a
/// limit applied after start-up holds for the broker, which raises its own as it starts.
inline bool limitDescriptorsOf(pid_t pid, rlim_t limit) {
  rlimit current{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &current) != 0) return false;
  const rlimit wanted{limit, current.rlim_max};
  return ::prlimit(pid, RLIMIT_NOFILE, &wanted, nullptr) == 0;
}

}  // namespace filebroker::testing
