#include "client/document_reply.h"

#include "common/limits.h"

#include <algorithm>

namespace filebroker::client {
namespace {

constexpr auto maxBytes = static_cast<std::size_t>(maxDocumentBytes);

}  // namespace

std::optional<std::size_t> DocumentReply::take(std::string_view text, bool last) {
  if (last) {
    if (!text.ends_with(tail)) return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - tail.size());
    bytes_.reserve(bytes_.size() + std::min(body.size(), step()) / 4 * 3 + 2);  // exact when the line came whole
    std::optional<std::size_t> used = decode(body);
    // A group torn off at the end is not base64 either.
    if (!used || *used != body.size()) return std::nullopt;
    return text.size();
  }
  // The line goes on: reserve the largest document once (its pages are touched only as they fill), so
  // the buffer never moves while it grows. A sink takes every piece, so then the buffer holds one piece.
  if (!sink_ && bytes_.capacity() < maxBytes + 4) bytes_.reserve(maxBytes + 4);
  // The last two characters may be the tail; they wait for the line feed.
  return decode(text.substr(0, text.size() < 2 ? 0 : text.size() - 2));
}

std::optional<std::size_t> DocumentReply::decode(std::string_view text) {
  std::size_t used = 0;
  for (;;) {
    const std::string_view piece = text.substr(used, step());
    std::optional<std::size_t> taken = decoder_.append(piece);
    if (!taken || !decoded()) return std::nullopt;
    used += *taken;
    if (*taken < piece.size() || used == text.size()) return used;
  }
}

bool DocumentReply::decoded() {
  if (bytes_.size() > maxBytes - handedOver_) return false;
  if (sink_ && !bytes_.empty()) {
    handedOver_ += bytes_.size();
    (*sink_)(bytes_);
    bytes_.clear();  // the capacity stays, for the next piece
  }
  return true;
}

std::string DocumentReply::bytes() && {
  // A small document read in pieces should not keep the room of the largest one.
  if (bytes_.capacity() / 2 > bytes_.size()) bytes_.shrink_to_fit();
  return std::move(bytes_);
}

}  // namespace filebroker::client
