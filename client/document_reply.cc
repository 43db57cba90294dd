#include "client/document_reply.h"

#include "common/limits.h"

namespace filebroker::client {
namespace {

constexpr auto maxBytes = static_cast<std::size_t>(maxDocumentBytes);

}  // namespace

std::optional<std::size_t> DocumentReply::take(std::string_view text, bool last) {
  if (last) {
    if (!text.ends_with(tail)) return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - tail.size());
    bytes_.reserve(bytes_.size() + body.size() / 4 * 3 + 2);  // exact when the line came whole
    std::optional<std::size_t> used = decoder_.append(body);
    // A group torn off at the end is not base64 either.
    if (!used || *used != body.size() || bytes_.size() > maxBytes) return std::nullopt;
    return text.size();
  }
  // The line goes on: reserve the largest document once (its pages are touched only as they fill), so
  // the buffer never moves while it grows.
  if (bytes_.capacity() < maxBytes + 4) bytes_.reserve(maxBytes + 4);
  // The last two characters may be the tail; they wait for the line feed.
  std::optional<std::size_t> used = decoder_.append(text.substr(0, text.size() < 2 ? 0 : text.size() - 2));
  if (!used || bytes_.size() > maxBytes) return std::nullopt;
  return used;
}

std::string DocumentReply::bytes() && {
  // A small document read in pieces should not keep the room of the largest one.
  if (bytes_.capacity() / 2 > bytes_.size()) bytes_.shrink_to_fit();
  return std::move(bytes_);
}

}  // namespace filebroker::client
