#pragma once

#include "platform/restriction.h"

namespace filebroker {

/// Through Landlock, at the highest ABI both the kernel and this build know: every file-system right but
/// reading files and directories is handled and granted nowhere, so nothing can be written, truncated,
/// created, removed, renamed, linked, executed or sent a device ioctl on any path; TCP bind and connect
/// are refused; abstract unix sockets and signals reach no process outside this one. Linux.
[[nodiscard]] Restriction restrictFileSystemAndNetwork();

}  // namespace filebroker
