#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace filebroker::mcp {

/// Writes one JSON-RPC message per line to a descriptor: nothing else ever goes to standard output.
class MessageOutput {
 public:
  explicit MessageOutput(int fd) : fd_(fd) {}
  /// The bytes `message` takes on the wire, without its line feed.
  static std::size_t size(const boost::json::value& message);
  void send(const boost::json::value& message);

 private:
  int fd_;
  std::string line_;  // reused from message to message
};

}  // namespace filebroker::mcp
