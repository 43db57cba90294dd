#pragma once

#include <dirent.h>

namespace filebroker {

/// Owns one directory stream, read on a descriptor of its own, so the descriptor it was opened from and
/// that descriptor's file offset are never touched. Closing the stream closes its descriptor.
class DirStream {
 public:
  /// A stream over the directory open on `directoryFd`, opened with `openFlags`. Empty (errno set) when
  /// the directory cannot be opened again or read.
  [[nodiscard]] static DirStream open(int directoryFd, int openFlags);

  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&&) = delete;
  DirStream(const DirStream&) = delete;
  ~DirStream();

  explicit operator bool() const noexcept { return stream_ != nullptr; }
  DIR* get() const noexcept { return stream_; }

 private:
  explicit DirStream(DIR* stream) noexcept : stream_(stream) {}
  DIR* stream_;
};

}  // namespace filebroker
