#pragma once

#include "filebroker/broker_error.h"

#include <exception>

namespace filebroker {

/// Carries a BrokerError from where the condition is found to the request loop, the one place that
/// turns it into an error reply.
class BrokerFailure : public std::exception {
 public:
  explicit BrokerFailure(BrokerError code) noexcept : code_(code) {}
  BrokerError code() const noexcept { return code_; }
  const char* what() const noexcept override { return wireName(code_).data(); }

 private:
  BrokerError code_;
};

/// Refuses the current request with `code`.
[[noreturn]] void fail(BrokerError code);

}  // namespace filebroker
