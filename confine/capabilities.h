#pragma once

namespace filebroker {

/// Leaves this process (as root) with CAP_DAC_READ_SEARCH alone, which lets it read every file and
/// search every directory, in its effective and permitted sets, and with nothing in the inheritable,
/// ambient and (where it may change it) bounding sets. Without capabilities it changes nothing. Linux.
[[nodiscard]] bool dropCapabilitiesButReading();

}  // namespace filebroker
