#include "common/result.h"

#include <cerrno>

namespace filebroker {

Failure openFailure(int error, BrokerError otherwise) noexcept {
  const bool exhausted = error == EMFILE || error == ENFILE || error == ENOMEM;
  return Failure{exhausted ? BrokerError::unavailable : otherwise, exhausted};
}

}  // namespace filebroker
