// A library that announces itself: preloaded into a process, its constructor writes "loaded" on
// descriptor 4. The shipped broker is static, so preloading it must announce nothing.

#include <unistd.h>

namespace {

__attribute__((constructor)) void announce() {
  ssize_t ignored = write(4, "loaded\n", 7);
  (void)ignored;
}

}  // namespace
