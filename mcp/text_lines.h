#pragma once

#include <cstdint>
#include <string_view>

namespace filebroker::mcp {

// A text's lines end at each line feed; a final line feed ends the last line rather than starting an
// empty one. Each line is given exactly as the file has it (a CR before the line feed stays), without
// the line feed that ends it.

/// The first `count` lines; all of them when the text has fewer.
std::string_view headLines(std::string_view text, std::int64_t count);
/// The last `count` lines; all of them when the text has fewer.
std::string_view tailLines(std::string_view text, std::int64_t count);

}  // namespace filebroker::mcp
