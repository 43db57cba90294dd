#include "platform/pipe_size.h"

#include <fcntl.h>

namespace filebroker {

#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)

int pipeCapacity(int fd) { return ::fcntl(fd, F_GETPIPE_SZ); }

bool resizePipe(int fd, int bytes) { return ::fcntl(fd, F_SETPIPE_SZ, bytes) >= bytes; }

#else

int pipeCapacity(int) { return -1; }

bool resizePipe(int, int) { return false; }

#endif

}  // namespace filebroker
