#include "codec/base64.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace filebroker {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Every 12-bit value as its two base64 characters: three input bytes become four characters with two
/// look-ups, which roughly doubles the speed of a 20 MiB "read" reply over one look-up per character.
struct PairTable {
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      pairs[2 * i] = alphabet[i >> 6];
      pairs[2 * i + 1] = alphabet[i & 63];
    }
  }
  char pairs[2 * 4096] = {};
};

constexpr PairTable pairTable;


/// Six input bytes, read as one big-endian 64-bit load, become eight characters with four look-ups and
/// one store: half the loop iterations and a third of the loads of three bytes at a time.
inline void encodeSix(const unsigned char* in, char* out) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, in, sizeof bits);
  if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
  char eight[8];
  std::memcpy(eight, pairTable.pairs + 2 * (bits >> 52), 2);
  std::memcpy(eight + 2, pairTable.pairs + 2 * ((bits >> 40) & 0xfff), 2);
  std::memcpy(eight + 4, pairTable.pairs + 2 * ((bits >> 28) & 0xfff), 2);
  std::memcpy(eight + 6, pairTable.pairs + 2 * ((bits >> 16) & 0xfff), 2);
  std::memcpy(out, eight, sizeof eight);
}

}  // namespace

void encodeBase64(const unsigned char* in, std::size_t size, char* out) noexcept {
  std::size_t i = 0;
  // The 8-byte load reads two bytes past the six it encodes, so it stops while eight remain.
  for (; i + 8 <= size; i += 6, out += 8) encodeSix(in + i, out);
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, pairTable.pairs + 2 * (group >> 12), 2);
    std::memcpy(out + 2, pairTable.pairs + 2 * (group & 0xfff), 2);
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
