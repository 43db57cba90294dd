#include "service/base64.h"

#include <cstdint>

namespace filebroker {

void encodeBase64(const unsigned char* in, std::size_t size, char* out) noexcept {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[0] = alphabet[(group >> 18) & 63];
    out[1] = alphabet[(group >> 12) & 63];
    out[2] = alphabet[(group >> 6) & 63];
    out[3] = alphabet[group & 63];
    out += 4;
  }
  const std::size_t rest = size - i;
  if (rest == 0) return;
  const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
  out[0] = alphabet[(group >> 18) & 63];
  out[1] = alphabet[(group >> 12) & 63];
  out[2] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
  out[3] = '=';
}

}  // namespace filebroker
