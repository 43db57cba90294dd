#pragma once

#include <string_view>

namespace filebroker {

/// The five ways the broker refuses a request. Each goes on the wire as its own name.
enum class BrokerError { invalid, unavailable, changed, limit, unsupported };

/// The wire text of an error code ("invalid", "unavailable", ...).
std::string_view wireName(BrokerError code) noexcept;

}  // namespace filebroker
