#pragma once

#include "platform/restriction.h"

namespace filebroker {

/// Loads a seccomp filter (built with libseccomp) that lets through the system calls a serving broker
/// makes, kills the process on calls that only an attacker would make, and fails every other call with
/// ENOSYS, so that an unforeseen call from the C library becomes an error reply, not a crash. Stacks
/// under any filter the host installed before exec: the stricter answer of the two wins. Linux.
[[nodiscard]] Restriction installSystemCallFilter();

}  // namespace filebroker
