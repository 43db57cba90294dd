#include "confine/landlock.h"

#include "platform/kernel_release.h"

#include "platform/unique_fd.h"

#include <linux/landlock.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace filebroker {

#if defined(SYS_landlock_create_ruleset) && defined(SYS_landlock_restrict_self)

namespace {

// The kernel's Landlock numbers are a fixed ABI. Older system headers lack the later rights, so those
// are spelled out here; the kernel is asked which ABI it offers before any of them is used.
constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsMakeSym = 1ULL << 12;
constexpr std::uint64_t fsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t fsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t netBindTcp = 1ULL << 0;     // ABI 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1;  // ABI 4
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;              // ABI 6
constexpr unsigned createRulesetVersion = 1U << 0;

/// The ruleset attribute as of ABI 6; a kernel that knows a shorter one accepts the zeros past its end.
struct RulesetAttr {
  std::uint64_t handledAccessFs = 0;
  std::uint64_t handledAccessNet = 0;
  std::uint64_t scoped = 0;
};

RulesetAttr refusalsUpTo(long abi, OpenGuard guard) {
  RulesetAttr attr;
  // Every ABI 1 right from executing to making symbolic links, less the two that reading needs.
  attr.handledAccessFs = ((fsMakeSym << 1) - fsExecute) & ~(fsReadFile | fsReadDir);
  // Handling either of these two makes Landlock walk from every opened file up to the root to record
  // them on it: a tenth of the time of a listing or a search. Left to the filter where it holds them.
  const bool filterHoldsThem = guard == OpenGuard::filterRefusesTruncationAndIoctl;
  if (abi >= 2) attr.handledAccessFs |= fsRefer;
  if (abi >= 3 && !filterHoldsThem) attr.handledAccessFs |= fsTruncate;
  if (abi >= 4) attr.handledAccessNet = netBindTcp | netConnectTcp;
  if (abi >= 5 && !filterHoldsThem) attr.handledAccessFs |= fsIoctlDev;
  if (abi >= 6) attr.scoped = scopeAbstractUnixSocket | scopeSignal;
  return attr;
}

}  // namespace

Restriction restrictFileSystemAndNetwork(OpenGuard guard) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, createRulesetVersion);
  // EOPNOTSUPP: built with it but switched off at boot. ENOSYS: a kernel before Landlock; from a kernel
  // that has it, a sandbox refusing the calls, which must not leave the broker serving without it.
  if (abi < 0) {
    const bool absent = errno == EOPNOTSUPP || (errno == ENOSYS && !kernelHas(KernelFeature::landlock));
    return absent ? Restriction::unavailable : Restriction::failed;
  }
  const RulesetAttr attr = refusalsUpTo(abi, guard);
  // No rule is added: the handled rights are granted beneath no path at all.
  UniqueFd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset) return Restriction::failed;
  if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) return Restriction::failed;
  return Restriction::applied;
}

#else

Restriction restrictFileSystemAndNetwork(OpenGuard) { return Restriction::unavailable; }

#endif

}  // namespace filebroker
