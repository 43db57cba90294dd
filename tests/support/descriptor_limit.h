#pragma once

#include <sys/resource.h>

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

}  // namespace filebroker::testing
