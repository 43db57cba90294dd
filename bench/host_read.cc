// A host program that reads a document through the C++ client library, driven over its standard
// streams by the end-to-end benchmark, so the figure is what a host feels: for every line on standard
// input it reads the document once and answers "<nanoseconds> <peak KiB above idle>" (VmHWM over the
// VmRSS it had once the broker was up and the document opened).
//
//   filebroker_host_read BROKER FILE

#include "bench/piped_child.h"
#include "filebroker/client.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  namespace fbc = filebroker::client;
  using filebroker::bench::nowNanos;
  using filebroker::bench::processStatusKiB;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BROKER FILE\n", argv[0]);
    return 2;
  }
  struct stat document {};
  if (::stat(argv[2], &document) != 0) return 2;
  try {
    fbc::Options options;
    options.executable = argv[1];
    fbc::Client client(options);
    const fbc::Entry opened = client.root(argv[2]);
    const fbc::Handle handle = opened.handle.get();
    const long idle = processStatusKiB("self", "VmRSS");
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::uint64_t start = nowNanos();
      std::size_t size = client.read(handle).size();  // the document is dropped at once, as a host would
      const std::uint64_t elapsed = nowNanos() - start;
      if (size != static_cast<std::size_t>(document.st_size)) throw fbc::Error("read a document of the wrong size");
      std::cout << elapsed << ' ' << processStatusKiB("self", "VmHWM") - idle << std::endl;
    }
  } catch (const fbc::Error& error) {
    std::fprintf(stderr, "host read failed: %s\n", error.what());
    return 1;
  }
  return 0;
}
