#pragma once

#include "fs/entry.h"

#include <boost/json/object.hpp>

#include <string>

namespace filebroker {

/// The members "details" adds to an object's description, all from the record taken when the object was
/// opened (and verified since): "mode", its permission bits; "modified", nanoseconds since the epoch;
/// and for a file "size", in bytes.
[[nodiscard]] boost::json::object entryDetails(const Entry& entry);

/// The names from the directory `top` down to `hit`, which lies below it, joined by "/": what tells apart
/// search results that share a name.
[[nodiscard]] std::string pathBelow(const Entry& top, const Entry& hit);

}  // namespace filebroker
