#include "confine/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace filebroker {
namespace {

constexpr std::uint32_t keptMask = 1u << CAP_DAC_READ_SEARCH;

bool holdsSetpcap() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[0].effective & (1u << CAP_SETPCAP)) != 0;
}

/// Stops a capability from ever coming back, even through a file that carries it.
bool dropFromBoundingSet() {
  for (int capability = 0;; ++capability) {
    if (capability == CAP_DAC_READ_SEARCH) continue;
    // The kernel says EINVAL past its last capability; this build need not know how many there are.
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return errno == EINVAL;
  }
}

}  // namespace

bool dropCapabilitiesButReading() {
  if (holdsSetpcap() && !dropFromBoundingSet()) return false;
  // EINVAL: a kernel older than ambient capabilities has none to clear.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= keptMask;
  data[0].permitted &= keptMask;
  data[0].inheritable = 0;
  data[1] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace filebroker
