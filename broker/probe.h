#pragma once

#include "common/result.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace filebroker {

/// {"ready": true} when the staging directory is reached without any symbolic link, owned by the
/// effective user and open to nobody else; {"ready": false} when it exists but is not private. Refused
/// "unavailable" when there is no staging path or it cannot be opened as a directory.
[[nodiscard]] Result<boost::json::object> probe(const std::optional<std::string>& stagingPath);

}  // namespace filebroker
