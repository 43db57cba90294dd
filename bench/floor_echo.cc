// Floor of the small-request benchmark: for every line, exactly the system calls the broker must make to
// verify a root handle (fstat of its descriptor; open of its path refusing symbolic links; fstat; close),
// then one fixed reply. Everything else the broker does per request is overhead measured against this.

#include "bench/floor_support.h"
#include "platform/unique_fd.h"

#include <sys/stat.h>

#include <cstdio>

int main(int argc, char** argv) {
  using namespace filebroker::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT-PATH\n", argv[0]);
    return 2;
  }
  const char* rootPath = argv[1];
  constexpr int rootFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  const int root = openNoSymlinkPath(rootPath, rootFlags);
  if (root < 0) return 1;
  static constexpr std::string_view reply = "{\"error\":\"limit\"}\n";
  forEachLine([&](std::string_view) {
    struct stat held {};
    struct stat there {};
    (void)::fstat(root, &held);
    {
      const filebroker::UniqueFd reopened(openNoSymlinkPath(rootPath, rootFlags));
      (void)::fstat(reopened.get(), &there);
    }
    writeAllTo(STDOUT_FILENO, reply);
  });
  return 0;
}
