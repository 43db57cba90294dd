#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace filebroker::mcp {

/// Reads a tool's arguments against what the tool declares, collecting the first complaint in words a
/// model can act on ("path: required", "head: expected a number").
class ToolArguments {
 public:
  explicit ToolArguments(const boost::json::object& arguments) : arguments_(arguments) {}

  std::optional<std::string> requiredString(std::string_view key);
  std::optional<std::string> optionalString(std::string_view key);
  /// A non-negative whole number; absent is nullopt.
  std::optional<std::int64_t> optionalCount(std::string_view key);
  std::optional<std::vector<std::string>> requiredStrings(std::string_view key);
  /// An array of strings; absent is empty.
  std::vector<std::string> optionalStrings(std::string_view key);

  bool ok() const { return complaint_.empty(); }
  /// "Invalid arguments for tool <tool>: <complaint>".
  std::string refusal(std::string_view tool) const;

 private:
  void complain(std::string_view key, std::string_view what);

  const boost::json::object& arguments_;
  std::string complaint_;
};

}  // namespace filebroker::mcp
