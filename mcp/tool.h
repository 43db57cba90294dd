#pragma once

#include "mcp/allowed_directories.h"
#include "mcp/bounds.h"
#include "mcp/path_access.h"
#include "platform/link_watch.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace filebroker::mcp {

/// What a tool call may use: the directories it may reach, where its paths start, the process's
/// notification instance for reads, and its bounds.
struct ToolContext {
  const AllowedDirectories& allowed;
  const PathContext& paths;
  LinkWatcher& watcher;
  const Bounds& bounds;
};

/// A tool's answer: content blocks, and the same answer as structured data where the tool declares an
/// output schema. A refusal is an answer too, with `isError` set and a sentence that says why.
struct ToolResult {
  boost::json::array content;
  std::optional<boost::json::object> structured;
  bool isError = false;
};

/// A single text block, repeated as {"content": text} in the structured answer.
ToolResult textResult(std::string text);
/// A refusal: the sentence as the only text block.
ToolResult errorResult(std::string sentence);

/// One tool: its definition as tools/list gives it, and what runs it.
struct Tool {
  std::string name;
  boost::json::object definition;
  ToolResult (*run)(const boost::json::object& arguments, ToolContext& context);
};

/// Every tool the server offers, in the order tools/list gives them.
const std::vector<Tool>& allTools();
/// The tool named `name`, or null.
const Tool* findTool(std::string_view name);

}  // namespace filebroker::mcp
