#include "process/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace filebroker {
namespace {

/// Both ends of a new pipe, close-on-exec from the start where the system can do that atomically.
bool openCloseOnExec(int ends[2]) noexcept {
#if defined(__linux__)
  return ::pipe2(ends, O_CLOEXEC) == 0;
#else
  if (::pipe(ends) != 0) return false;
  UniqueFd read(ends[0]);
  UniqueFd write(ends[1]);
  if (::fcntl(read.get(), F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(write.get(), F_SETFD, FD_CLOEXEC) != 0) return false;
  ends[0] = read.release();
  ends[1] = write.release();
  return true;
#endif
}

/// `fd` itself when it is above the standard streams, else a close-on-exec copy at 3 or above (empty,
/// errno set, when there is no descriptor left for the copy).
UniqueFd aboveStandardStreams(UniqueFd fd) noexcept {
  if (fd.get() > 2) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

}  // namespace

PipeEnds openPipe() noexcept {
  int ends[2];
  if (!openCloseOnExec(ends)) return {};
  PipeEnds pipe{aboveStandardStreams(UniqueFd(ends[0])), aboveStandardStreams(UniqueFd(ends[1]))};
  if (!pipe.read || !pipe.write) {
    const int error = errno;
    pipe = {};
    errno = error;  // the caller learns why the move failed, not how the closes went
  }
  return pipe;
}

}  // namespace filebroker
