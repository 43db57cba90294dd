#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <memory>
#include <variant>

namespace filebroker {

/// One parsed request line: a JSON object.
using Request = boost::json::object;

/// The content of a file as "read" returns it: exactly the file's size, allocated once.
struct DocumentBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

/// What `run` answers: an object written as compact JSON, or file bytes that the writer sends as
/// {"bytes": base64} without ever holding the whole base64 text.
using Reply = std::variant<boost::json::object, DocumentBytes>;

}  // namespace filebroker
