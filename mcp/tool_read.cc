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
  std::string_view part = head ? headLines(text, *head) : tail ? tailLines(text, *tail) : std::string_view(text);
  // The text goes out twice (content and structuredContent); refuse here, in words, rather than let the
  // session's last guard refuse the whole reply.
  if (2 * part.size() > context.bounds.replyBytes) {
    return errorResult("Error: " + *path + ": its text (" + std::to_string(part.size()) +
                       " bytes, sent twice in a reply) is over the reply limit of " +
                       std::to_string(context.bounds.replyBytes) + " bytes; read it in parts with head or tail");
  }
  return textResult(std::string(part));
}

ToolResult readFileDeprecated(const boost::json::object& arguments, ToolContext& context) {
  return readTextFile(arguments, context);
}

}  // namespace filebroker::mcp
