#include "filebroker/broker_error.h"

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

}  // namespace filebroker
