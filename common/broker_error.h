#pragma once

#include "filebroker/broker_error.h"

#include <exception>

namespace filebroker {

/// Carries a BrokerError from where the condition is found to the request loop, the one place that
/// turns it into an error reply.
class BrokerFailure : public std::exception {
 public:
  explicit BrokerFailure(BrokerError code, bool exhausted = false) noexcept : code_(code), exhausted_(exhausted) {}
  BrokerError code() const noexcept { return code_; }
  /// The process or the system ran out of descriptors or memory: the failure says nothing about the
  /// object, so a walk ends there (truncated) instead of skipping the object as refused.
  bool exhausted() const noexcept { return exhausted_; }
  const char* what() const noexcept override { return wireName(code_).data(); }

 private:
  BrokerError code_;
  bool exhausted_;
};

/// Refuses the current request with `code`.
[[noreturn]] void fail(BrokerError code);

/// Refuses the current request after an open or look-up failed with `error`: with `otherwise`, unless
/// descriptors or memory ran out (EMFILE, ENFILE, ENOMEM), which is "unavailable" whatever the object.
[[noreturn]] void failOpen(int error, BrokerError otherwise);

}  // namespace filebroker
