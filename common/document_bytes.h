#pragma once

#include "common/content_buffer.h"

#include <cstddef>

namespace filebroker {

/// The content of a file as "read" returns it: exactly the file's size, allocated once.
struct DocumentBytes {
  ContentBuffer data;
  std::size_t size = 0;
};

}  // namespace filebroker
