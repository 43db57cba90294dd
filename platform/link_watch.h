#pragma once

#include "platform/unique_fd.h"

#include <utility>

namespace filebroker {

/// Watches one open file, from the moment it is made, for a change of its link count (or of any other
/// attribute): a link or unlink announces itself on the file before the system call returns.
class LinkWatch {
 public:
  enum class Start {
    watching,
    /// The system cannot watch by descriptor (no inotify, or no /proc to name the descriptor by).
    unsupported,
    /// The system could, but ran out of instances, watches or memory, or a sandbox refused it.
    failed,
  };

  /// Starts watching the file open on `fd`.
  static LinkWatch start(int fd);

  Start state() const noexcept { return state_; }
  /// True while nothing has happened to the file since the watch started. Call only when watching.
  [[nodiscard]] bool quiet() const;

 private:
  LinkWatch(Start state, UniqueFd queue) noexcept : state_(state), queue_(std::move(queue)) {}
  Start state_;
  UniqueFd queue_;
};

/// Waits for every link, unlink and rename already under way in the directory open (for reading) on
/// `dir` to finish: reading a directory takes the same lock they hold until they have returned.
/// False when the directory cannot be read.
[[nodiscard]] bool waitForDirectoryUpdates(int dir);

}  // namespace filebroker
