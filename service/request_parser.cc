#include "service/request_parser.h"

#include "common/limits.h"
#include "platform/sized_stack.h"

#include <boost/json/error.hpp>

namespace filebroker {
namespace {

/// Boost.JSON's parser recurses once per nesting level. Lines nested up to this deep are parsed on the
/// broker's own stack, whatever limit it was started with.
constexpr std::size_t shallowDepth = 64;
/// Before it finds a syntax error, the parser may descend once per byte ("[[[[..."), so no line within
/// the size limit takes it deeper than this.
constexpr std::size_t deepestLine = maxLineBytes;
/// The stack for a line that deep: a level takes well under 100 bytes, and several times that in the
/// sanitizer build. Only touched pages cost memory.
constexpr std::size_t deepStackBytes = 16 * 1024 * 1024;

boost::json::parse_options upToDepth(std::size_t depth) {
  boost::json::parse_options options;
  options.max_depth = depth;
  return options;
}

}  // namespace

RequestParser::RequestParser()
    : arena_(firstBlock_, sizeof firstBlock_),
      shallow_(boost::json::storage_ptr(), upToDepth(shallowDepth)),
      deep_(boost::json::storage_ptr(), upToDepth(deepestLine)) {}

std::optional<boost::json::value> RequestParser::parseWith(boost::json::parser& parser, std::string_view line,
                                                           boost::system::error_code& error) {
  // The reset drops what a failed parse left in the arena before the arena is emptied under it.
  parser.reset(&arena_);
  arena_.release();
  parser.write(line.data(), line.size(), error);
  if (error) return std::nullopt;
  return parser.release();
}

Result<boost::json::value> RequestParser::parse(std::string_view line) {
  boost::system::error_code error;
  std::optional<boost::json::value> value = parseWith(shallow_, line, error);
  if (error == boost::json::error::too_deep) return parseDeep(line);
  if (!value) return BrokerError::invalid;
  return *std::move(value);
}

Result<boost::json::value> RequestParser::parseDeep(std::string_view line) {
  std::optional<boost::json::value> value;
  boost::system::error_code error;
  if (!runWithStack(deepStackBytes, [&] { value = parseWith(deep_, line, error); })) {
    return BrokerError::unavailable;
  }
  if (!value) return BrokerError::invalid;
  return *std::move(value);
}

}  // namespace filebroker
