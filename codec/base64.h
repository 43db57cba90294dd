#pragma once

#include <cstddef>

namespace filebroker {

/// Characters of standard, padded base64 (RFC 4648) for `size` bytes.
constexpr std::size_t base64Length(std::size_t size) { return (size + 2) / 3 * 4; }

/// Writes the base64 text of `in[0, size)` to `out`, which must hold base64Length(size) characters.
/// Six bytes to eight characters at a time, each 12 bits to two characters by one table look-up; the last
/// few bytes three to four; padded with "=", no line breaks.
void encodeBase64(const unsigned char* in, std::size_t size, char* out) noexcept;

}  // namespace filebroker
