#pragma once

#include "platform/restriction.h"

namespace filebroker {

/// Loads a seccomp filter (built with libseccomp) that lets through the system calls a serving broker
/// makes, kills the process on calls that only an attacker would make, and fails every other call with
/// ENOSYS, so that an unforeseen call from the C library becomes an error reply, not a crash. Stacks
/// under any filter the host installed before exec: the stricter answer of the two wins. Linux.
[[nodiscard]] Restriction installSystemCallFilter();

/// Whether the filter alone keeps every open from truncating a file and every ioctl from reaching a
/// device, once the openat2 arguments are sealed: it checks openat's flags, passes openat2 only with
/// the sealed arguments and refuses ioctl, truncate and creat. Sanitizer builds let their runtimes' open
/// and ioctl through unchecked, so there Landlock must keep refusing both.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool filterGuardsTruncationAndIoctl = false;
#else
inline constexpr bool filterGuardsTruncationAndIoctl = true;
#endif

}  // namespace filebroker
