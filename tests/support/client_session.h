#pragma once

#include "filebroker/client.h"
#include "tests/support/broker_process.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace filebroker::testing {

/// A client session's options for the broker under test, with `staging` as its staging directory.
inline client::Options clientOptions(std::optional<std::string> staging = std::nullopt) {
  client::Options options;
  options.executable = brokerExecutable();
  options.staging = std::move(staging);
  return options;
}

/// The code of the refusal `call` ends in, or nullopt when it succeeds.
inline std::optional<BrokerError> refusalOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const client::BrokerRefusal& refusal) {
    return refusal.code();
  }
  return std::nullopt;
}

}  // namespace filebroker::testing
