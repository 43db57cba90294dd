#pragma once

#include "broker/broker.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The invariants every reply must keep, whatever the request: shared by the fuzz targets and by the
/// corpus replay test, so a saved input means the same thing in every build.
namespace filebroker::fuzz {

/// Runs the broker's real request loop over `input` (as if it were standard input) and returns what
/// the loop wrote to standard output.
std::string serveBytes(Broker& broker, std::string_view input);
/// One request line (within the size limit) answered by the broker and written by its reply writer,
/// without the loop's line reader around it.
std::string answerLine(Broker& broker, std::string_view line);
/// Makes the two in-memory streams serveBytes uses (they live as long as the process), so descriptor
/// counts taken afterwards do not see them appear.
void prepareServe();

/// The number of replies the loop owes for `input`: one per line, a last line without a line feed
/// included.
std::size_t linesIn(std::string_view input);

/// Splits the loop's output into reply lines; fails unless there are exactly `expected`, each ended by
/// a line feed and none holding another.
std::vector<std::string_view> replyLines(std::string_view output, std::size_t expected);

/// Checks one reply line: valid UTF-8, one JSON object of one of the reply shapes, an error only with
/// one of the five codes, and every handle greater than any handle seen before.
class ReplyChecker {
 public:
  boost::json::object check(std::string_view line);
  std::int64_t lastHandle() const { return lastHandle_; }

 private:
  void description(const boost::json::value& value, std::string_view line);
  /// Checks the members "details" adds to a description and returns how many there are.
  static std::size_t detailMembers(const boost::json::object& object, std::string_view line);
  std::int64_t lastHandle_ = 0;
};

/// Checks what the broker holds after a request: never more than the table's limit, and the next
/// handle beyond every handle handed out.
void checkBrokerState(const Broker& broker, const ReplyChecker& checker);

/// Standard padded base64 back to bytes; fails on anything else.
std::string decodeBase64(std::string_view text);

}  // namespace filebroker::fuzz
