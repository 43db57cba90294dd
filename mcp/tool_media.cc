#include "mcp/tools.h"

namespace filebroker::mcp {

ToolResult readMediaFile(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }
ToolResult readMultipleFiles(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }

}  // namespace filebroker::mcp
