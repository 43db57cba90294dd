#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace filebroker::mcp {

/// The local path of a file:// URI ("file:///a%20b" and "file://localhost/a%20b" are "/a b"); nothing
/// for any other URI, a host other than localhost, or a broken %-escape.
std::optional<std::string> filePathOfUri(std::string_view uri);

}  // namespace filebroker::mcp
