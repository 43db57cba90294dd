#include "fs/utf8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace filebroker {

bool isWellFormedUtf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {  // the common case, without ICU's decoder
      if (bytes[i] == 0) return false;
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);  // strict: ill-formed sequences give a negative code point
    if (c < 0) return false;
  }
  return true;
}

}  // namespace filebroker
