#include "common/broker_error.h"

#include "common/result.h"

#include <cerrno>

namespace filebroker {

std::string_view wireName(BrokerError code) noexcept {
  switch (code) {
    case BrokerError::invalid: return "invalid";
    case BrokerError::unavailable: return "unavailable";
    case BrokerError::changed: return "changed";
    case BrokerError::limit: return "limit";
    case BrokerError::unsupported: return "unsupported";
  }
  return "invalid";
}

void fail(BrokerError code) { throw BrokerFailure(code); }

Failure openFailure(int error, BrokerError otherwise) noexcept {
  const bool exhausted = error == EMFILE || error == ENFILE || error == ENOMEM;
  return Failure{exhausted ? BrokerError::unavailable : otherwise, exhausted};
}

}  // namespace filebroker
