#include "process/child_process.h"

#include "platform/unique_fd.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace filebroker {
namespace {

int millisUntil(ChildProcess::Clock::time_point deadline) noexcept {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

/// A descriptor that becomes readable when `pid` ends; empty where the system has none (Linux before
/// 5.3, Darwin) or no descriptor is left.
UniqueFd processDescriptor(pid_t pid) noexcept {
#if defined(SYS_pidfd_open)
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

bool ChildProcess::reapIfEnded() noexcept {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  while (reaped < 0 && errno == EINTR) reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == 0) return false;
  // Any other failure (ECHILD: the parent ignores SIGCHLD) means there is nothing left to reap.
  if (reaped == pid_) status_ = status;
  pid_ = -1;
  return true;
}

void ChildProcess::sleepUntilEnded(Clock::time_point deadline) const noexcept {
  // A pidfd turns "wait with a timeout" into a poll, with no signal handler and no busy loop.
  if (UniqueFd process = processDescriptor(pid_)) {
    pollfd entry{process.get(), POLLIN, 0};
    (void)::poll(&entry, 1, millisUntil(deadline));
  } else {
    // No pidfd: look again shortly. (No descriptor in the set, so this works when none is left.)
    (void)::poll(nullptr, 0, std::min(millisUntil(deadline), 10));
  }
}

bool ChildProcess::waitUntil(Clock::time_point deadline) noexcept {
  while (!reapIfEnded()) {
    if (Clock::now() >= deadline) return false;
    sleepUntilEnded(deadline);
  }
  return true;
}

void ChildProcess::kill() noexcept {
  if (reapIfEnded()) return;
  (void)::kill(pid_, SIGKILL);
  (void)waitUntil(Clock::time_point::max());
}

void ChildProcess::stopBy(Clock::time_point deadline) noexcept {
  if (!waitUntil(deadline)) kill();
}

int ChildProcess::exitCode() const noexcept {
  return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

int ChildProcess::terminatingSignal() const noexcept {
  return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0;
}

}  // namespace filebroker
