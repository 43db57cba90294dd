// libFuzzer target: request lines into the broker's real request loop. See fuzz/request_check.cc.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  filebroker::fuzz::checkRequestInput(data, size);
  return 0;
}
