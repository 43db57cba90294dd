#pragma once

#include <exception>
#include <string_view>

namespace filebroker {

/// The only way a request is refused. Each case goes on the wire as its own name.
enum class BrokerError { invalid, unavailable, changed, limit, unsupported };

/// The wire text of an error code ("invalid", "unavailable", ...).
std::string_view wireName(BrokerError code) noexcept;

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
