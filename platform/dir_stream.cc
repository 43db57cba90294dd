#include "platform/dir_stream.h"

#include "platform/unique_fd.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace filebroker {

DirStream DirStream::open(int directoryFd, int openFlags) {
  UniqueFd fd(::openat(directoryFd, ".", openFlags | O_DIRECTORY));
  if (!fd) return DirStream(nullptr);
  DIR* stream = ::fdopendir(fd.get());
  if (!stream) {
    const int error = errno;
    fd.reset();
    errno = error;  // the caller learns why fdopendir failed, not how the close went
    return DirStream(nullptr);
  }
  (void)fd.release();  // the stream owns it now
  return DirStream(stream);
}

DirStream::DirStream(DirStream&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

DirStream::~DirStream() {
  if (stream_) (void)::closedir(stream_);
}

}  // namespace filebroker
