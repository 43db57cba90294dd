#pragma once

#include <cstdint>

namespace filebroker {

// The system-call filter is compiled at build time, before the values below exist; the loader puts the
// real ones in place of these stand-ins. Each is a value that no call number, flag, size or process id
// in the filter takes (Linux allows at most 2^22 process ids).

/// The broker's own process id.
inline constexpr std::uint32_t pidPlaceholder = 0x7ffffffe;

/// The addresses of the sealed openat2 arguments (platform/sealed_open_how.h), which address-space
/// randomisation fixes only at start: the upper half, which they share (they lie in one page), and the
/// lower half of each.
inline constexpr std::uint32_t openHowHighPlaceholder = 0x7ffffff0;
inline constexpr std::uint32_t openHowLowPlaceholders[] = {0x7ffffff1, 0x7ffffff2};

}  // namespace filebroker
