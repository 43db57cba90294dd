#pragma once

#include "confine/filter_placeholders.h"

#include <seccomp.h>

#include <cstdint>
#include <memory>

namespace filebroker {

using FilterContext = std::unique_ptr<void, decltype(&seccomp_release)>;

/// The broker's system-call policy as a libseccomp filter: the calls a serving broker makes are let
/// through, calls only an attacker would make kill the process, any other call fails with ENOSYS.
/// Signals are allowed only to `pidPlaceholder`, openat2 only with the sealed arguments whose addresses
/// `openHowHighPlaceholder` and `openHowLowPlaceholders` stand for. Empty when libseccomp refuses a rule.
FilterContext buildSystemCallPolicy();

}  // namespace filebroker
