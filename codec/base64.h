#pragma once

#include <cstddef>

namespace filebroker {

/// Characters of standard, padded base64 (RFC 4648) for `size` bytes.
constexpr std::size_t base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

/// Writes the base64 text of `in[0, size)` to `out`, which must hold base64Length(size) characters.
/// Table-driven, three bytes to four characters, padded with "=", no line breaks.
void encodeBase64(const unsigned char* in, std::size_t size, char* out) noexcept;

}  // namespace filebroker
