#include "platform/kernel_release.h"

#include <sys/utsname.h>

#include <charconv>

namespace filebroker {

KernelVersion introducedIn(KernelFeature feature) noexcept {
  switch (feature) {
    case KernelFeature::statxMountId: return {5, 8};  // statx itself came in 4.11, with no mount
    case KernelFeature::inotify: return {2, 6};       // inotify 2.6.13, inotify_init1 2.6.27
    case KernelFeature::landlock: return {5, 13};
    case KernelFeature::mseal: return {6, 10};
  }
  return {};
}

std::optional<KernelVersion> parseKernelRelease(std::string_view release) noexcept {
  KernelVersion version;
  const char* const end = release.data() + release.size();
  auto [afterMajor, majorError] = std::from_chars(release.data(), end, version.major);
  if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return std::nullopt;
  auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, version.minor);
  if (minorError != std::errc() || version.major < 0 || version.minor < 0) return std::nullopt;
  return version;
}

namespace {

/// Nothing when the release could not be read: every feature then counts as present.
std::optional<KernelVersion> readRunningRelease() noexcept {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return parseKernelRelease(names.release);
}

const std::optional<KernelVersion>& runningRelease() noexcept {
  static const std::optional<KernelVersion> release = readRunningRelease();
  return release;
}

}  // namespace

void learnKernelRelease() noexcept { (void)runningRelease(); }

bool kernelHas(KernelFeature feature) noexcept {
  const std::optional<KernelVersion>& release = runningRelease();
  return !release || *release >= introducedIn(feature);
}

}  // namespace filebroker
