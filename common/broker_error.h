#pragma once

#include "filebroker/broker_error.h"

#include <exception>

namespace filebroker {

/// Carries a BrokerError out of the few places that run short of resources where no result can be
/// returned (ICU's folding, a thread for deep parsing) to the request loop, which turns it into an error
/// reply. Every other refusal travels as a Result (common/result.h).
class BrokerFailure : public std::exception {
 public:
  explicit BrokerFailure(BrokerError code) noexcept : code_(code) {}
  BrokerError code() const noexcept { return code_; }
  const char* what() const noexcept override { return wireName(code_).data(); }

 private:
  BrokerError code_;
};

/// Refuses the current request with `code`, from where no result can be returned.
[[noreturn]] void fail(BrokerError code);

}  // namespace filebroker
