#pragma once

#include <optional>
#include <string_view>

namespace filebroker {

/// Calls whose absence costs a defence, named by what the broker needs of them.
enum class KernelFeature {
  statxMountId,  // statx reporting the mount (STATX_MNT_ID): bind mounts are told apart
  inotify,       // inotify_init1: the proof that a read's file had one name throughout
  landlock,      // Landlock's calls: no change to any file, no TCP, no signal out
  mseal,         // mseal: the openat2 arguments the filter trusts can never be rewritten
};

/// A kernel release as major.minor; what comes after is of no concern here.
struct KernelVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const KernelVersion&, const KernelVersion&) = default;
};

/// The release that brought `feature` to mainline Linux.
[[nodiscard]] KernelVersion introducedIn(KernelFeature feature) noexcept;

/// "6.10.3-arch1" and the like; nothing when the text does not start with two numbers.
[[nodiscard]] std::optional<KernelVersion> parseKernelRelease(std::string_view release) noexcept;

/// Reads the running kernel's release, once for the process. Call it before the system call filter is
/// in force (confine() does): the filter does not let uname through.
void learnKernelRelease() noexcept;

/// Whether the running kernel is new enough to have `feature`. When it is, an ENOSYS or EPERM from the
/// call is a sandbox's refusal, not a missing call, and whatever needs the call is refused too: quietly
/// going on without the defence would serve what the defence exists to refuse. A release that cannot
/// be read or parsed counts as new. Makes no system call once the release has been learnt.
[[nodiscard]] bool kernelHas(KernelFeature feature) noexcept;

}  // namespace filebroker
