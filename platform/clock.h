#pragma once

#include <cstdint>

namespace filebroker {

/// Nanoseconds on a clock that never jumps; only differences between readings mean anything.
std::uint64_t monotonicNanos() noexcept;

}  // namespace filebroker
