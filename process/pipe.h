#pragma once

#include "platform/unique_fd.h"

namespace filebroker {

/// Both ends of one pipe, each owned on its own.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

/// A new pipe for talking to a child process. Both ends are close-on-exec, so no other program this
/// process starts inherits them, and numbered 3 or above, so a child's dup2 of them onto its standard
/// input and output never overwrites one end with the other when this process runs with a standard
/// stream closed. On failure both ends are empty and errno says why.
[[nodiscard]] PipeEnds openPipe() noexcept;

}  // namespace filebroker
