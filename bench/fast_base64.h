#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace filebroker::bench {

/// A fast table-driven base64 encoder: one 4096-entry table of character pairs, so three input bytes
/// become four characters with two look-ups. The floor of the "read" benchmark encodes with it.
class PairTable {
 public:
  constexpr PairTable() {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 4096; ++i) {
      pairs_[2 * i] = alphabet[i >> 6];
      pairs_[2 * i + 1] = alphabet[i & 63];
    }
  }
  const char* at(std::uint32_t index) const { return pairs_ + 2 * index; }

 private:
  char pairs_[2 * 4096] = {};
};

inline void encodeBase64Pairs(const unsigned char* in, std::size_t size, char* out) noexcept {
  static constexpr PairTable table;
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, table.at(group >> 12), 2);
    std::memcpy(out + 2, table.at(group & 0xfff), 2);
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

}  // namespace filebroker::bench
