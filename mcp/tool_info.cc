#include "mcp/tools.h"

namespace filebroker::mcp {

ToolResult listAllowedDirectories(const boost::json::object&, ToolContext& context) {
  std::string text = "Allowed directories:";
  for (const CleanPath& directory : context.allowed.current()) text += "\n" + directory.text();
  return textResult(std::move(text));
}

}  // namespace filebroker::mcp

namespace filebroker::mcp {

ToolResult getFileInfo(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }

}  // namespace filebroker::mcp
