#pragma once

#include <cstddef>
#include <memory>

namespace filebroker {

/// The content of a file as "read" returns it: exactly the file's size, allocated once.
struct DocumentBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

}  // namespace filebroker
