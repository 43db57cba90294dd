#include "platform/wait_ready.h"

#include <poll.h>

namespace filebroker {

void waitReady(int fd, bool forWriting) noexcept {
  pollfd ready{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
  // An error or hang-up shows up on the retried read or write, which the caller handles as usual.
  (void)::poll(&ready, 1, -1);
}

}  // namespace filebroker
