#pragma once

#include <seccomp.h>

#include <cstdint>
#include <memory>

namespace filebroker {

/// Stands for the broker's own process id in the policy, which is built before the broker exists; the
/// loader puts the real one in its place. No process id reaches it (Linux allows at most 2^22).
inline constexpr std::uint32_t pidPlaceholder = 0x7ffffffe;

using FilterContext = std::unique_ptr<void, decltype(&seccomp_release)>;

/// The broker's system-call policy as a libseccomp filter: the calls a serving broker makes are let
/// through, calls only an attacker would make kill the process, any other call fails with ENOSYS.
/// Signals are allowed only to `pidPlaceholder`. Empty when libseccomp refuses a rule.
FilterContext buildSystemCallPolicy();

}  // namespace filebroker
