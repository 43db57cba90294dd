#include "confine/confine.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include "confine/capabilities.h"
#include "confine/landlock.h"
#include "platform/kernel_release.h"
#include "platform/sealed_open_how.h"
#include "confine/seccomp_filter.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace filebroker {
namespace {

bool switchedOff() {
  const char* value = std::getenv(noConfineVariable);
  return value && std::strcmp(value, "1") == 0;
}

}  // namespace

#if defined(__linux__)

bool confine() {
  // Read while uname is still allowed: the filter below does not let it through.
  learnKernelRelease();
  if (switchedOff()) return true;
  // A broker killed for a forbidden call must not leave a core file holding what it has read.
  const rlimit noCore{0, 0};
  if (::setrlimit(RLIMIT_CORE, &noCore) != 0) return false;
  if (!dropCapabilitiesButReading()) return false;
  // Nothing this process runs from now on may gain privileges, and Landlock requires it.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // The filter first: whether it holds truncation decides what Landlock must refuse itself.
  const Restriction sealing = sealOpenHows();
  if (sealing == Restriction::failed) return false;
  const Restriction filter = installSystemCallFilter();
  if (filter == Restriction::failed) return false;
  const bool filterHolds = filterGuardsTruncationAndIoctl && sealing == Restriction::applied &&
                           filter == Restriction::applied;
  const OpenGuard guard = filterHolds ? OpenGuard::filterRefusesTruncationAndIoctl : OpenGuard::landlockOnly;
  return restrictFileSystemAndNetwork(guard) != Restriction::failed;
}

#else

// Darwin has neither Landlock nor seccomp; its sandbox needs a profile of its own.
bool confine() {
  (void)switchedOff();
  return true;
}

#endif

}  // namespace filebroker
