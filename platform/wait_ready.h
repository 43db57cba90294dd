#pragma once

namespace filebroker {

/// Blocks until `fd` can be read (`forWriting` false) or written (true). For standard streams a client
/// handed over in non-blocking mode: EAGAIN then means "not yet", not "over".
void waitReady(int fd, bool forWriting) noexcept;

}  // namespace filebroker
