#include "platform/clock.h"

#include <time.h>

namespace filebroker {

std::uint64_t monotonicNanos() noexcept {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace filebroker
