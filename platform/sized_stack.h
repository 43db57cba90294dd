#pragma once

#include <cstddef>
#include <functional>

namespace filebroker {

/// Runs `work` to its end on a new thread whose stack holds `bytes`, whatever stack limit the process was
/// started with, and rethrows what `work` threw (std::bad_alloc, when memory ran out). For the rare job
/// whose recursion depth the input decides. False when no thread could be started (out of memory or
/// threads); `work` has not run then.
[[nodiscard]] bool runWithStack(std::size_t bytes, const std::function<void()>& work);

}  // namespace filebroker
