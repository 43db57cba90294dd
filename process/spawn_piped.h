#pragma once

#include "process/child_process.h"
#include "platform/unique_fd.h"

#include <variant>

namespace filebroker {

/// A program started on the far ends of two pipes.
struct PipedProcess {
  ChildProcess process;
  UniqueFd input;   // what is written here reaches the program's standard input
  UniqueFd output;  // the program's standard output
};

/// Why a start failed.
struct SpawnFailure {
  const char* step;             // the call that failed
  int error;                    // its errno
  bool programRefused = false;  // the program itself could not be started (missing, not executable)
};

/// Where the started program's standard error goes.
enum class ChildStderr { inherit, discard };

/// Starts the program at `path` (a path: never looked up in PATH, never run by a shell) with `argv`
/// and `envp`. It inherits nothing but its three standard streams, and none of our signal mask or
/// ignored signals, so it can be stopped as usual.
[[nodiscard]] std::variant<PipedProcess, SpawnFailure> spawnPiped(const char* path, char* const argv[],
                                                                  char* const envp[], ChildStderr stderrMode);

}  // namespace filebroker
