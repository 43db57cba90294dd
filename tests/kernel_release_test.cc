// The kernel release decides whether a refused call is a kernel without it or a sandbox refusing it, so
// a release misread the wrong way silently drops a defence.
#include "platform/kernel_release.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace filebroker {
namespace {

TEST(KernelRelease, ReleasesAreReadAsMajorAndMinorNumbers) {
  struct Row {
    std::string_view release;
    std::optional<KernelVersion> expected;
  } rows[] = {
      {"6.18.44-fc-v1782", KernelVersion{6, 18}},
      {"5.8.0-63-generic", KernelVersion{5, 8}},
      {"2.6.78-fc-v1782", KernelVersion{2, 6}},  // any release under `setarch --uname-2.6`
      {"6.10", KernelVersion{6, 10}},
      {"4.19.0+", KernelVersion{4, 19}},
      {"", std::nullopt},
      {"6", std::nullopt},
      {"6-rc1", std::nullopt},
      {"v6.1", std::nullopt},
      {"6.x", std::nullopt},
      {"6.-1", std::nullopt},
      {"99999999999999999999.1", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parseKernelRelease(row.release), row.expected) << row.release;
  }
}

// Numbers, not text: 6.10 is newer than 6.9, and a feature of 5.13 is in 6.1.
TEST(KernelRelease, ReleasesCompareByNumber) {
  EXPECT_LT((KernelVersion{6, 9}), (KernelVersion{6, 10}));
  EXPECT_LT((KernelVersion{5, 13}), (KernelVersion{6, 1}));
  EXPECT_GE(*parseKernelRelease("6.10.0"), introducedIn(KernelFeature::mseal));
  EXPECT_LT(*parseKernelRelease("6.9.12"), introducedIn(KernelFeature::mseal));
  EXPECT_LT(*parseKernelRelease("5.12.19"), introducedIn(KernelFeature::landlock));
  EXPECT_LT(*parseKernelRelease("5.7.19"), introducedIn(KernelFeature::statxMountId));
  EXPECT_GE(*parseKernelRelease("2.6.78"), introducedIn(KernelFeature::inotify));
}

}  // namespace
}  // namespace filebroker
