#pragma once

#include "process/child_process.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace filebroker::bench {

/// A program on the other end of two pipes, driven the way a client drives the broker: write request
/// lines, read reply lines. Kept lean (no JSON, no per-reply allocation, one blocking read per wait and
/// no poll before it) so that the client's own cost is the same, and as small as a client's can be,
/// whether the far end is the broker or a floor program.
class PipedChild {
 public:
  /// Starts argv[0] (a path) with argv; `environment` entries are added to this process's own.
  explicit PipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  /// Closes the child's input and reaps it (killing it if it does not end within a few seconds).
  ~PipedChild();

  void writeAll(std::string_view bytes);
  /// The next reply line without its line feed, valid until the next read. Throws after 30 s of silence.
  std::string_view readLine();
  /// Reads through the next line feed without keeping the bytes (for replies of many megabytes);
  /// returns the line's length without the line feed.
  std::size_t skipLine();
  /// Reads until `count` line feeds have arrived.
  void skipLines(std::size_t count);

  /// Sets the capacity of the pipe the child writes to (F_SETPIPE_SZ on our end). Returns the capacity.
  int setReplyPipeSize(int bytes);
  int replyPipeSize() const;

  /// A field of /proc/PID/status ("VmRSS", "VmHWM", ...) in KiB, or -1.
  long statusKiB(std::string_view field) const;
  pid_t pid() const { return child_.pid(); }
  int input() const { return toChild_.get(); }

  /// Closes the child's input and waits for it; returns its exit status, or -1.
  int finish();

 private:
  bool fill();  // waits for and reads more reply bytes; throws on timeout or end of output
  void watch(pid_t pid);  // the watchdog thread's loop
  void stopWatchdog();
  bool discardOutputUntilEnd();  // true when the child's output ended, false after 10 s of silence

  ChildProcess child_;
  UniqueFd toChild_;
  UniqueFd fromChild_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // Reads and writes block, so a child that went silent is bounded by a watchdog thread instead of a
  // poll before every read: when one call has waited 30 s, it kills the child, and the call fails.
  std::atomic<std::uint64_t> waitingSince_{0};  // nowNanos() when the pending call began, 0 when none
  std::mutex watchdogMutex_;
  std::condition_variable watchdogWake_;
  bool finishing_ = false;
  std::thread watchdog_;
};

/// Monotonic nanoseconds.
std::uint64_t nowNanos();

/// A field of /proc/PID/status ("VmRSS", "VmHWM", ...) in KiB, or -1; "self" for this process.
long processStatusKiB(const std::string& pid, std::string_view field);

}  // namespace filebroker::bench
