#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace filebroker::mcp {

/// Writes one JSON-RPC message per line to a descriptor: nothing else ever goes to standard output.
class MessageOutput {
 public:
  explicit MessageOutput(int fd) : fd_(fd) {}
  /// Collects the lines in `capture` instead: a session run inside a fuzzer or a test.
  explicit MessageOutput(std::string* capture) : capture_(capture) {}
  /// The bytes `message` takes on the wire, without its line feed.
  static std::size_t size(const boost::json::value& message);
  void send(const boost::json::value& message);

 private:
  int fd_ = -1;
  std::string* capture_ = nullptr;
  std::string line_;  // reused from message to message
};

}  // namespace filebroker::mcp
