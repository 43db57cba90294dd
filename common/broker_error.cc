#include "common/broker_error.h"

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

void failOpen(int error, BrokerError otherwise) {
  const bool exhausted = error == EMFILE || error == ENFILE || error == ENOMEM;
  throw BrokerFailure(exhausted ? BrokerError::unavailable : otherwise, exhausted);
}

}  // namespace filebroker
