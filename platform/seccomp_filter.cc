#include "platform/seccomp_filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iterator>

namespace filebroker {
namespace {

// systemCallFilter and filterPidPlaceholder, compiled by libseccomp at build time.
#include "platform/system_call_filter.inc"

}  // namespace

Restriction installSystemCallFilter() {
  std::array<sock_filter, std::size(systemCallFilter)> program;
  std::copy(std::begin(systemCallFilter), std::end(systemCallFilter), program.begin());
  // Signals are let through to this process alone, whose id the build could not know.
  const auto self = static_cast<std::uint32_t>(::getpid());
  int patched = 0;
  for (sock_filter& instruction : program) {
    if (BPF_CLASS(instruction.code) != BPF_JMP || instruction.k != filterPidPlaceholder) continue;
    instruction.k = self;
    ++patched;
  }
  // Without its own id the filter would kill the broker for abort's signal to itself.
  if (patched == 0) return Restriction::failed;
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0) return Restriction::applied;
  // EINVAL: a kernel built without seccomp filters.
  return errno == EINVAL ? Restriction::unavailable : Restriction::failed;
}

}  // namespace filebroker
