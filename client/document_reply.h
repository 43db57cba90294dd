#pragma once

#include "codec/base64_decode.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace filebroker::client {

/// The reply to "read", taken apart while its line arrives: {"bytes":"<base64>"} exactly as the broker
/// frames it. The text is decoded piece by piece into one buffer sized once, so the host never holds
/// the whole text, and holds the file once; or, given a sink, each decoded piece is handed to it and
/// forgotten, so the host holds no more than a piece.
class DocumentReply {
 public:
  static constexpr std::string_view head = "{\"bytes\":\"";
  static constexpr std::string_view tail = "\"}";
  using Sink = std::function<void(std::string_view)>;
  static constexpr std::size_t sinkPieceChars = 64 * 1024;

  /// With a sink, the bytes of every piece taken go to it (none when a piece decodes to nothing), and
  /// bytes() is empty; without one, they are kept for bytes().
  explicit DocumentReply(const Sink* sink = nullptr) noexcept : sink_(sink) {}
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
  /// The characters decoded at once: with a sink, a piece small enough to stay in the processor's
  /// cache between the decoder and the sink (48 KiB of bytes); without one, all that is offered.
  std::size_t step() const noexcept { return sink_ ? sinkPieceChars : std::string_view::npos; }
  /// Decodes the whole groups at the front of `text`, a step at a time; returns how many characters
  /// it used, nullopt as take().
  [[nodiscard]] std::optional<std::size_t> decode(std::string_view text);
  /// After a piece is decoded: false when the document has grown past the largest one; otherwise hands
  /// the piece to the sink, if any.
  [[nodiscard]] bool decoded();

  const Sink* sink_;
  std::size_t handedOver_ = 0;  // bytes already given to the sink
  std::string bytes_;
  Base64Decoder decoder_{bytes_};
};

}  // namespace filebroker::client
