#include "client/base64_decode.h"

#include <array>
#include <cstdint>

namespace filebroker::client {
namespace {

constexpr std::uint8_t notBase64 = 0xff;

constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> table{};
  table.fill(notBase64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> table = makeTable();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      unsigned char c = static_cast<unsigned char>(text[at + i]);
      std::uint8_t sextet = 0;
      if (c == '=' && last && i >= 4 - padding) {
        sextet = 0;
      } else {
        sextet = table[c];
        if (sextet == notBase64) return std::nullopt;
      }
      group = group << 6 | sextet;
    }
    // Non-zero bits under the padding mean the text was not produced by an encoder of these bytes.
    if (last && padding == 2 && (group & 0xffff) != 0) return std::nullopt;
    if (last && padding == 1 && (group & 0xff) != 0) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (!last || padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xff));
    if (!last || padding < 1) out.push_back(static_cast<char>(group & 0xff));
  }
  return out;
}

}  // namespace filebroker::client
