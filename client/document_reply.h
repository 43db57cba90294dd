#pragma once

#include "client/base64_decode.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace filebroker::client {

/// The reply to "read", taken apart while its line arrives: {"bytes":"<base64>"} exactly as the broker
/// frames it. The text is decoded piece by piece into one buffer sized once, so the host never holds
/// the whole text, and holds the file once.
class DocumentReply {
 public:
  static constexpr std::string_view head = "{\"bytes\":\"";
  static constexpr std::string_view tail = "\"}";

  DocumentReply() = default;
  DocumentReply(const DocumentReply&) = delete;  // the decoder refers to the buffer
  DocumentReply& operator=(const DocumentReply&) = delete;

  /// Whether a line that begins with `start` is framed as a "bytes" reply; `start` holds at least the
  /// length of the head, or the whole line.
  static bool opens(std::string_view start) noexcept { return start.starts_with(head); }

  /// Takes what follows the head: the next piece of the line, or with `last` the rest of it up to its
  /// line feed. Returns how many characters it used (the others must be offered again, with what
  /// follows); nullopt when the reply is not well framed base64 of at most the largest document.
  [[nodiscard]] std::optional<std::size_t> take(std::string_view text, bool last);

  /// The decoded document, once the last piece has been taken.
  std::string bytes() &&;

 private:
  std::string bytes_;
  Base64Decoder decoder_{bytes_};
};

}  // namespace filebroker::client
