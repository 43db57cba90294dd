#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace filebroker::client {

/// Decodes standard, padded base64 (RFC 4648, no line breaks), the form the broker sends. Anything else
/// (a foreign character, a bad length, padding in the middle, non-zero bits under the padding) gives
/// nullopt rather than a guess.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace filebroker::client
