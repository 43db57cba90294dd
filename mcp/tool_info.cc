#include "mcp/tools.h"

namespace filebroker::mcp {

ToolResult listAllowedDirectories(const boost::json::object&, ToolContext& context) {
  std::string text = "Allowed directories:";
  // Appended piece by piece: GCC 12 at -O2 takes "\n" + text for an overlapping copy (-Wrestrict).
  for (const CleanPath& directory : context.allowed.current()) {
    text += '\n';
    text += directory.text();
  }
  return textResult(std::move(text));
}

}  // namespace filebroker::mcp

namespace filebroker::mcp {

ToolResult getFileInfo(const boost::json::object&, ToolContext&) { return errorResult("Error: not built yet"); }

}  // namespace filebroker::mcp
