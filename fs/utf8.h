#pragma once

#include <string_view>

namespace filebroker {

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no NUL.
bool isWellFormedUtf8(std::string_view text) noexcept;

}  // namespace filebroker
