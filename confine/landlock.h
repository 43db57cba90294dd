#pragma once

#include "platform/restriction.h"

namespace filebroker {

/// Who refuses truncating a file and sending a device an ioctl: Landlock itself, or the system-call
/// filter, when it is in force and refuses every way to do either (confine/seccomp_filter.h).
enum class OpenGuard { landlockOnly, filterRefusesTruncationAndIoctl };

/// Through Landlock, at the highest ABI both the kernel and this build know: every file-system right but
/// reading files and directories is handled and granted nowhere, so nothing can be written, truncated,
/// created, removed, renamed, linked, executed or sent a device ioctl on any path (truncating and ioctl
/// left to the filter where `guard` says it holds them); TCP bind and connect are refused; abstract unix
/// sockets and signals reach no process outside this one. Linux.
[[nodiscard]] Restriction restrictFileSystemAndNetwork(OpenGuard guard);

}  // namespace filebroker
