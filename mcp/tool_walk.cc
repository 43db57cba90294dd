#include "mcp/tools.h"

namespace filebroker::mcp {

ToolResult directoryTree(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }
ToolResult searchFiles(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }

}  // namespace filebroker::mcp
