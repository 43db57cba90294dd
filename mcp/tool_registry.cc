#include "mcp/tool.h"
#include "mcp/tools.h"

#include <boost/json/parse.hpp>

namespace filebroker::mcp {
namespace {

/// Every read-only tool a host knows from the reference filesystem server, under the same name, with the
/// same arguments and result shapes. Its writing tools are not here: asking for one is an unknown tool.
struct ToolText {
  const char* name;
  const char* definition;  // JSON: everything tools/list says of the tool but its name
  ToolResult (*run)(const boost::json::object&, ToolContext&);
};

constexpr const char* textOutput = R"({"type":"object","properties":{"content":{"type":"string"}},"required":["content"]})";

std::vector<Tool> makeTools() {
  const std::string pathOnly = R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})";
  const ToolText texts[] = {
      {"read_text_file", R"({
        "title":"Read Text File",
        "description":"Read the complete contents of a file as text. Use 'head' for only the first N lines or 'tail' for only the last N lines (not both). Only works within allowed directories; symbolic links, special files, hard-linked files and other mounts are never served.",
        "inputSchema":{"type":"object","properties":{"path":{"type":"string"},"tail":{"type":"number","description":"If provided, returns only the last N lines of the file"},"head":{"type":"number","description":"If provided, returns only the first N lines of the file"}},"required":["path"]},
        "outputSchema":TEXT_OUTPUT,
        "annotations":{"readOnlyHint":true}})", readTextFile},
      {"list_allowed_directories", R"({
        "title":"List Allowed Directories",
        "description":"Returns the list of directories that this server is allowed to access.",
        "inputSchema":{"type":"object","properties":{},"required":[]},
        "outputSchema":TEXT_OUTPUT,
        "annotations":{"readOnlyHint":true}})", listAllowedDirectories},
  };
  (void)pathOnly;
  std::vector<Tool> tools;
  for (const ToolText& text : texts) {
    std::string json = text.definition;
    for (std::size_t at; (at = json.find("TEXT_OUTPUT")) != std::string::npos;) json.replace(at, 11, textOutput);
    boost::json::object definition{{"name", text.name}};
    const boost::json::value parsed = boost::json::parse(json);
    for (const auto& [key, value] : parsed.as_object()) definition[key] = value;
    tools.push_back(Tool{text.name, std::move(definition), text.run});
  }
  return tools;
}

}  // namespace

ToolResult textResult(std::string text) {
  ToolResult result;
  result.structured = boost::json::object{{"content", text}};
  result.content.push_back(boost::json::object{{"type", "text"}, {"text", std::move(text)}});
  return result;
}

ToolResult errorResult(std::string sentence) {
  ToolResult result;
  result.content.push_back(boost::json::object{{"type", "text"}, {"text", std::move(sentence)}});
  result.isError = true;
  return result;
}

const std::vector<Tool>& allTools() {
  static const std::vector<Tool> tools = makeTools();
  return tools;
}

const Tool* findTool(std::string_view name) {
  for (const Tool& tool : allTools()) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

}  // namespace filebroker::mcp
