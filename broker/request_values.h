#pragma once

#include "common/messages.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace filebroker {

// The one place where a request's members become checked plain values; nothing below broker/ sees JSON.

/// The checked "path" of a "root" request: "access" must be exactly "read", and the path absolute,
/// free of NUL and at most maxPathBytes long. Refused "invalid" otherwise.
[[nodiscard]] Result<std::string> rootPathOf(const Request& request);

/// The checked member "name" of a "child" request: a string of 1 to maxNameBytes bytes, not "." or "..",
/// with no "/" and no NUL. Refused "invalid" otherwise.
[[nodiscard]] Result<std::string> memberNameOf(const Request& request);

/// The "handle": a plain JSON integer; nothing when it is absent or anything else.
[[nodiscard]] std::optional<std::int64_t> handleOf(const Request& request);

/// The "details" member: false when absent, else it must be a JSON boolean. Refused "invalid" otherwise.
[[nodiscard]] Result<bool> detailsOf(const Request& request);

/// The "cursor" member of a "list" request: nothing when absent (an unpaged listing), else a plain JSON
/// integer. Refused "invalid" otherwise; whether the handle accepts it is the handle table's business.
[[nodiscard]] Result<std::optional<std::int64_t>> cursorOf(const Request& request);

/// The checked "query" of a "search" request: a string of 1 to maxQueryBytes bytes. Refused "invalid"
/// otherwise.
[[nodiscard]] Result<std::string> queryOf(const Request& request);

}  // namespace filebroker
