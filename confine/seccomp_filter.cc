#include "confine/seccomp_filter.h"

#include "confine/filter_placeholders.h"
#include "platform/sealed_open_how.h"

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

// systemCallFilter, compiled by libseccomp at build time.
#include "confine/system_call_filter.inc"

static_assert(std::size(openHowLowPlaceholders) == sealedOpenHowCount);

/// Puts `value` in place of every comparison with `placeholder`. False when there is none: a filter
/// without the real value would refuse what the broker itself does (abort's signal, its own openat2).
template <std::size_t size>
bool putInPlace(std::array<sock_filter, size>& program, std::uint32_t placeholder, std::uint32_t value) {
  int patched = 0;
  for (sock_filter& instruction : program) {
    if (BPF_CLASS(instruction.code) != BPF_JMP || instruction.k != placeholder) continue;
    instruction.k = value;
    ++patched;
  }
  return patched > 0;
}

}  // namespace

Restriction installSystemCallFilter() {
  std::array<sock_filter, std::size(systemCallFilter)> program;
  std::copy(std::begin(systemCallFilter), std::end(systemCallFilter), program.begin());
  // Signals are let through to this process alone and openat2 with its sealed arguments alone, whose id
  // and addresses the build could not know.
  if (!putInPlace(program, pidPlaceholder, static_cast<std::uint32_t>(::getpid()))) return Restriction::failed;
  const auto page = reinterpret_cast<std::uintptr_t>(sealedOpenHowAt(0));
  if (!putInPlace(program, openHowHighPlaceholder, static_cast<std::uint32_t>(std::uint64_t{page} >> 32))) {
    return Restriction::failed;
  }
  for (std::size_t i = 0; i < sealedOpenHowCount; ++i) {
    const auto how = reinterpret_cast<std::uintptr_t>(sealedOpenHowAt(i));
    if (!putInPlace(program, openHowLowPlaceholders[i], static_cast<std::uint32_t>(how))) return Restriction::failed;
  }
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0) return Restriction::applied;
  // EINVAL: a kernel built without seccomp filters.
  return errno == EINVAL ? Restriction::unavailable : Restriction::failed;
}

}  // namespace filebroker
