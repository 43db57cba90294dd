#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace filebroker {

/// Owns one child process until it is reaped. However its owner goes, the child goes too: a child still
/// held when the owner is destroyed is killed and reaped, so none is left behind running or as a zombie.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() noexcept = default;
  explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(); }

  /// The child's process id while it is held; -1 once it is reaped.
  pid_t pid() const noexcept { return pid_; }
  explicit operator bool() const noexcept { return pid_ > 0; }

  /// Waits until the child has ended or `deadline` has passed; true once it is reaped.
  [[nodiscard]] bool waitUntil(Clock::time_point deadline) noexcept;
  /// Kills the child, if it is still held, and reaps it.
  void kill() noexcept;
  /// Gives the child until `deadline` to end, then kills it; it is reaped either way.
  void stopBy(Clock::time_point deadline) noexcept;

  /// The wait status once the child is reaped. Empty before, and when the kernel reaped it for us (the
  /// parent ignores SIGCHLD), so its end was never reported.
  std::optional<int> waitStatus() const noexcept { return status_; }
  /// The child's exit status when it exited; -1 when a signal ended it or its end is unknown.
  int exitCode() const noexcept;
  /// The signal that ended the child; 0 when none did or its end is unknown.
  int terminatingSignal() const noexcept;

 private:
  bool reapIfEnded() noexcept;
  void sleepUntilEnded(Clock::time_point deadline) const noexcept;

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace filebroker
