#pragma once

#include "common/document_bytes.h"

#include <boost/json/object.hpp>

#include <variant>

namespace filebroker {

/// One parsed request line: a JSON object.
using Request = boost::json::object;

/// What `run` answers: an object written as compact JSON, or file bytes that the writer sends as
/// {"bytes": base64} without ever holding the whole base64 text.
using Reply = std::variant<boost::json::object, DocumentBytes>;

}  // namespace filebroker
