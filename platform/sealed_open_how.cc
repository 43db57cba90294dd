#include "platform/sealed_open_how.h"

#include "platform/kernel_release.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

namespace filebroker {
namespace {

#if defined(SYS_mseal)
constexpr long msealCall = SYS_mseal;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr long msealCall = 462;  // the same number on every architecture since call numbers were unified
#else
constexpr long msealCall = -1;
#endif

constexpr std::size_t pageBytes = 4096;

/// A whole page, so that sealing it seals nothing else and nothing else shares it. Constant and free of
/// pointers, so it lies in read-only memory from the start and needs no relocation.
struct alignas(pageBytes) OpenHowPage {
  open_how how[sealedOpenHowCount];
};
static_assert(sizeof(OpenHowPage) == pageBytes);

constexpr OpenHowPage makePage() {
  OpenHowPage page{};
  for (std::size_t i = 0; i < sealedOpenHowCount; ++i) {
    page.how[i].flags = static_cast<std::uint64_t>(sealedOpenFlags[i]);
    page.how[i].resolve = RESOLVE_NO_SYMLINKS;
  }
  return page;
}

constexpr OpenHowPage openHowPage = makePage();

}  // namespace

const open_how* sealedOpenHow(int openFlags) noexcept {
  for (std::size_t i = 0; i < sealedOpenHowCount; ++i) {
    if (sealedOpenFlags[i] == openFlags) return &openHowPage.how[i];
  }
  return nullptr;
}

const open_how* sealedOpenHowAt(std::size_t i) noexcept { return &openHowPage.how[i]; }

Restriction sealOpenHows() noexcept {
  if (msealCall < 0) return Restriction::unavailable;
  if (::syscall(msealCall, &openHowPage, sizeof openHowPage, 0UL) != 0) {
    // A kernel that has mseal and answers ENOSYS is a sandbox refusing it: the arguments could then be
    // rewritten, and the broker does not serve.
    return errno == ENOSYS && !kernelHas(KernelFeature::mseal) ? Restriction::unavailable : Restriction::failed;
  }
  return Restriction::applied;
}

}  // namespace filebroker
