#include "process/spawn_piped.h"

#include "process/pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace filebroker {
namespace {

/// One posix_spawn set-up object, destroyed again once it was initialised.
template <class Object, int (*initialise)(Object*), int (*destroy)(Object*)>
class SpawnSetup {
 public:
  SpawnSetup() noexcept : error_(initialise(&object_)) {}
  ~SpawnSetup() {
    if (error_ == 0) (void)destroy(&object_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  int error() const noexcept { return error_; }
  Object* get() noexcept { return &object_; }

 private:
  Object object_;
  int error_;
};

using FileActions = SpawnSetup<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                               ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnSetup<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

/// The child's descriptors: the pipes' far ends as standard input and output, and nothing else.
[[nodiscard]] std::optional<SpawnFailure> arrangeDescriptors(FileActions& actions, const PipeEnds& input,
                                                             const PipeEnds& output, ChildStderr stderrMode) {
  if (actions.error() != 0) return SpawnFailure{"posix_spawn_file_actions_init", actions.error()};
  if (int error = ::posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), 0)) {
    return SpawnFailure{"posix_spawn dup2 stdin", error};
  }
  if (int error = ::posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), 1)) {
    return SpawnFailure{"posix_spawn dup2 stdout", error};
  }
  if (stderrMode == ChildStderr::discard) {
    if (int error = ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0)) {
      return SpawnFailure{"posix_spawn stderr", error};
    }
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Our own pipes are close-on-exec, but the program that embeds us may hold descriptors without that
  // flag: none of them may reach the child.
  if (int error = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) {
    return SpawnFailure{"posix_spawn closefrom", error};
  }
#endif
  return std::nullopt;
}

/// A parent that ignores or blocks signals must not hand that on: the child must stay killable as
/// usual. (SIGPIPE is reset too, for tidiness: a child that minds it ignores it itself.)
[[nodiscard]] std::optional<SpawnFailure> arrangeSignals(SpawnAttributes& attributes) {
  if (attributes.error() != 0) return SpawnFailure{"posix_spawnattr_init", attributes.error()};
  sigset_t none;
  ::sigemptyset(&none);
  sigset_t defaults;
  ::sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
    ::sigaddset(&defaults, signal);
  }
  if (int error = ::posix_spawnattr_setsigmask(attributes.get(), &none)) {
    return SpawnFailure{"posix_spawnattr_setsigmask", error};
  }
  if (int error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults)) {
    return SpawnFailure{"posix_spawnattr_setsigdefault", error};
  }
  if (int error = ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) {
    return SpawnFailure{"posix_spawnattr_setflags", error};
  }
  return std::nullopt;
}

}  // namespace

std::variant<PipedProcess, SpawnFailure> spawnPiped(const char* path, char* const argv[], char* const envp[],
                                                    ChildStderr stderrMode) {
  PipeEnds input = openPipe();
  if (!input.read) return SpawnFailure{"pipe2", errno};
  PipeEnds output = openPipe();
  if (!output.read) return SpawnFailure{"pipe2", errno};
  FileActions actions;
  if (auto failure = arrangeDescriptors(actions, input, output, stderrMode)) return *failure;
  SpawnAttributes attributes;
  if (auto failure = arrangeSignals(attributes)) return *failure;
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp: `path` is run as given, never looked up in PATH.
  if (int error = ::posix_spawn(&pid, path, actions.get(), attributes.get(), argv, envp)) {
    return SpawnFailure{"posix_spawn", error, true};
  }
  return PipedProcess{ChildProcess(pid), std::move(input.write), std::move(output.read)};
}

}  // namespace filebroker
