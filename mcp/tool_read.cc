#include "fs/read_file.h"
#include "mcp/text_encoding.h"
#include "mcp/text_lines.h"
#include "mcp/tool_arguments.h"
#include "mcp/tools.h"

namespace filebroker::mcp {
namespace {

/// Why a read of `path` was refused, in words.
std::string readRefusal(const std::string& path, const Failure& failure) {
  if (failure.exhausted) return "Error: " + path + ": the server ran out of descriptors or memory; try again";
  switch (failure.code) {
    case BrokerError::changed:
      return "Access denied - " + path +
             ": the file changed, was renamed or gained a second name while it was read; nothing was served";
    case BrokerError::limit:
      return "Error: " + path + ": is a directory or larger than 20 MiB, the most one read returns";
    default:
      return "Error: " + path + ": the file could not be read";
  }
}

}  // namespace

/// The whole content of the file at `raw`, or the sentence that refuses it.
struct FileText {
  std::optional<std::string> bytes;
  std::string refusal;
};

FileText readWholeFile(std::string_view raw, ToolContext& context) {
  PathOutcome opened = openPath(raw, context.allowed, context.paths);
  if (!opened.opened) return {std::nullopt, opened.refusal};
  if (opened.opened->entry->directory()) return {std::nullopt, "Error: " + opened.opened->path + ": is a directory"};
  Result<DocumentBytes> document = readFile(*opened.opened->entry, context.watcher);
  if (!document) return {std::nullopt, readRefusal(opened.opened->path, document.failure())};
  return {std::string(document->data.get(), document->size), ""};
}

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
