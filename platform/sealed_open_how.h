#pragma once

#include "platform/restriction.h"

#include <fcntl.h>

#include <cstddef>
#include <iterator>

struct open_how;

namespace filebroker {

/// openat2 takes its flags behind a pointer, where a seccomp filter cannot read them. So the broker's
/// own openat2 calls pass one of a few fixed arguments that live on a page of their own, and once that
/// page is sealed (mseal: it can never again be written, remapped or unmapped) the filter lets openat2
/// through only with one of them: an injected openat2 cannot ask for O_TRUNC or O_WRONLY.
///
/// The flag sets the broker opens paths with (a root, a root directory). sealedOpenHow(i) resolves
/// every component without following a symbolic link and opens with sealedOpenFlags[i].
inline constexpr int sealedOpenFlags[] = {O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_DIRECTORY};
inline constexpr std::size_t sealedOpenHowCount = std::size(sealedOpenFlags);

/// The fixed argument for `openFlags`, or null when they are not among sealedOpenFlags.
[[nodiscard]] const open_how* sealedOpenHow(int openFlags) noexcept;
/// The i-th fixed argument (i < sealedOpenHowCount), for the filter's loader.
[[nodiscard]] const open_how* sealedOpenHowAt(std::size_t i) noexcept;

/// Seals the page: unavailable on a kernel before mseal (6.10); failed when the kernel refused it.
[[nodiscard]] Restriction sealOpenHows() noexcept;

}  // namespace filebroker
