#pragma once

namespace filebroker {

/// The capacity of the pipe `fd` in bytes, where the system lets a process change it (Linux);
/// -1 when `fd` is not a pipe or the system has no such control.
int pipeCapacity(int fd);

/// Asks for a capacity of `bytes`; true when the pipe now has it. Fails when the pipe holds more than
/// the new size, when the user's pipe quota is used up, and where the system has no such control.
[[nodiscard]] bool resizePipe(int fd, int bytes);

}  // namespace filebroker
