// libFuzzer target: file-system changes interleaved with requests. See fuzz/stateful_check.cc.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  filebroker::fuzz::checkStatefulInput(data, size);
  return 0;
}
