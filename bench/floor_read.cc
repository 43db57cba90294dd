// Floor of the "read" benchmark: for every line, the work no implementation can avoid — pread the whole
// file into a freshly allocated buffer, base64-encode it with a fast table-driven encoder, and write the
// text to standard output in large pieces. The benchmark sets the size of the output pipe from its end,
// for the floor and the broker alike.

#include "codec/base64.h"
#include "bench/floor_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <algorithm>
#include <string_view>

int main(int argc, char** argv) {
  using namespace filebroker::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-PATH\n", argv[0]);
    return 2;
  }
  const int file = openNoSymlinkPath(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (file < 0 || ::fstat(file, &st) != 0) return 1;
  const auto size = static_cast<std::size_t>(st.st_size);
  constexpr std::size_t chunk = 3 * 32 * 1024;
  // Room for one encoded chunk with the reply's head and tail around it.
  auto text = std::make_unique_for_overwrite<char[]>(chunk / 3 * 4 + 16);
  forEachLine([&](std::string_view) {
    auto bytes = std::make_unique_for_overwrite<char[]>(size);
    std::size_t offset = 0;
    while (offset < size) {
      ssize_t got = ::pread(file, bytes.get() + offset, size - offset, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      offset += static_cast<std::size_t>(got);
    }
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.get());
    static constexpr std::string_view head = "{\"bytes\":\"";
    static constexpr std::string_view tail = "\"}\n";
    std::memcpy(text.get(), head.data(), head.size());
    std::size_t used = head.size();
    std::size_t done = 0;
    do {
      const std::size_t take = std::min(chunk, size - done);
      filebroker::encodeBase64(in + done, take, text.get() + used);
      used += (take + 2) / 3 * 4;
      done += take;
      if (done == size) {
        std::memcpy(text.get() + used, tail.data(), tail.size());
        used += tail.size();
      }
      writeAllTo(STDOUT_FILENO, text.get(), used);
      used = 0;
    } while (done < size);
  });
  return 0;
}
