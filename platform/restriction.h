#pragma once

namespace filebroker {

/// What became of one layer of confinement: in force, not offered by this kernel (the other layers still
/// hold), or refused for another reason (the broker must not serve half-confined).
enum class Restriction { applied, unavailable, failed };

}  // namespace filebroker
