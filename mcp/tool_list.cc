#include "mcp/tools.h"

namespace filebroker::mcp {

ToolResult listDirectory(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }
ToolResult listDirectoryWithSizes(const boost::json::object&, ToolContext&) {
  return errorResult("Error: not built yet");
}

}  // namespace filebroker::mcp
