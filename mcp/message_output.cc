#include "mcp/message_output.h"

#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <cerrno>

namespace filebroker::mcp {

std::size_t MessageOutput::size(const boost::json::value& message) { return boost::json::serialize(message).size(); }

void MessageOutput::send(const boost::json::value& message) {
  line_ = boost::json::serialize(message);
  line_ += '\n';
  if (capture_) {
    *capture_ += line_;
    return;
  }
  const char* data = line_.data();
  std::size_t left = line_.size();
  // A host that stopped reading has nobody left to tell; the session ends with its input.
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace filebroker::mcp
