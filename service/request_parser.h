#pragma once

#include "common/result.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace filebroker {

/// Turns request lines into JSON values: strict RFC 8259 (one value, white space around it, nothing
/// else; invalid UTF-8 is a syntax error), nested as deep as a line within the size limit can be.
/// Each value lives in an arena owned here, so dropping it frees nothing one level at a time; it stays
/// valid until the next `parse`. Nothing of it may be copied into a reply without a storage of its own.
class RequestParser {
 public:
  RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  /// The value of `line`. Refused "invalid" when the line is not one JSON text, "unavailable" when a
  /// deeply nested line cannot get the stack it needs.
  [[nodiscard]] Result<boost::json::value> parse(std::string_view line);

 private:
  std::optional<boost::json::value> parseWith(boost::json::parser& parser, std::string_view line,
                                              boost::system::error_code& error);
  Result<boost::json::value> parseDeep(std::string_view line);

  alignas(std::max_align_t) unsigned char firstBlock_[4096];  // most requests need nothing more
  boost::json::monotonic_resource arena_;
  boost::json::parser shallow_;
  boost::json::parser deep_;
};

}  // namespace filebroker
