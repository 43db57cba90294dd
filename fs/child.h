#pragma once

#include "fs/entry.h"

#include <boost/json/value.hpp>

#include <string>

namespace filebroker {

/// Accepts a client's member name: a string of 1 to maxNameBytes bytes, not "." or "..", with no "/"
/// and no NUL. `value` is null when the member is absent. Throws "invalid" otherwise.
std::string component(const boost::json::value* value);

/// Opens the member `name` of the directory entry `parent` as a new, unregistered entry. Never follows
/// a link, never leaves the parent's device, accepts only directories and singly linked regular files,
/// and proves that what it opened is what it examined.
EntryRef child(const EntryRef& parent, const std::string& name);

}  // namespace filebroker
