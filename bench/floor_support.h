#pragma once

// What the floor programs share: the bare minimum a line-serving child process must do. No JSON, no
// allocation per line, no checks beyond what the measured work needs.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace filebroker::bench {

inline void writeAllTo(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

inline void writeAllTo(int fd, std::string_view text) { writeAllTo(fd, text.data(), text.size()); }

/// The broker's way of opening an absolute path: one openat2 with RESOLVE_NO_SYMLINKS.
inline int openNoSymlinkPath(const char* path, int openFlags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(openFlags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

/// Calls `handle(line)` for every line of standard input, reading as much as is there at once (so a
/// pipelined client is served from one read, as the broker's line reader does).
template <class Handler>
void forEachLine(Handler&& handle) {
  static char buffer[64 * 1024 + 8194];
  std::size_t held = 0;
  while (true) {
    ssize_t got = ::read(STDIN_FILENO, buffer + held, sizeof buffer - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    held += static_cast<std::size_t>(got);
    std::size_t begin = 0;
    while (const void* found = std::memchr(buffer + begin, '\n', held - begin)) {
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer);
      handle(std::string_view(buffer + begin, end - begin));
      begin = end + 1;
    }
    std::memmove(buffer, buffer + begin, held - begin);
    held -= begin;
    if (held == sizeof buffer) held = 0;  // a line too long for a floor: drop it
  }
}

}  // namespace filebroker::bench
