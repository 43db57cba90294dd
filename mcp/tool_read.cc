#include "mcp/text_encoding.h"
#include "mcp/text_lines.h"
#include "mcp/tool_arguments.h"
#include "mcp/tools.h"
#include "mcp/whole_file.h"

namespace filebroker::mcp {

ToolResult readTextFile(const boost::json::object& arguments, ToolContext& context) {
  ToolArguments read(arguments);
  std::optional<std::string> path = read.requiredString("path");
  std::optional<std::int64_t> head = read.optionalCount("head");
  std::optional<std::int64_t> tail = read.optionalCount("tail");
  if (!read.ok()) return errorResult(read.refusal("read_text_file"));
  if (head && tail) return errorResult("Error: Cannot specify both head and tail parameters simultaneously");
  FileText file = readWholeFile(*path, context);
  if (!file.bytes) return errorResult(std::move(file.refusal));
  std::string text = decodeUtf8Lossy(*file.bytes);
  if (head) return textResult(std::string(headLines(text, *head)));
  if (tail) return textResult(std::string(tailLines(text, *tail)));
  return textResult(std::move(text));
}

ToolResult readFileDeprecated(const boost::json::object& arguments, ToolContext& context) {
  return readTextFile(arguments, context);
}

}  // namespace filebroker::mcp
