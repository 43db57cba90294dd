// libFuzzer target: JSON-RPC lines into an MCP session. See fuzz/mcp_check.cc.
#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  filebroker::fuzz::checkMcpInput(data, size);
  return 0;
}
