#include "broker/details.h"

#include "platform/identity_checks.h"

#include <sys/stat.h>

#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

namespace filebroker {
namespace {

/// Saturates instead of overflowing: a file may carry a time centuries away, which int64 nanoseconds
/// cannot hold.
std::int64_t nanosSinceEpoch(const struct timespec& time) {
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(time.tv_sec, std::int64_t{1'000'000'000}, &nanos) ||
      __builtin_add_overflow(nanos, std::int64_t{time.tv_nsec}, &nanos)) {
    return time.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return nanos;
}

}  // namespace

boost::json::object entryDetails(const Entry& entry) {
  const struct stat& record = entry.opened().status;
  boost::json::object details{{"mode", static_cast<std::int64_t>(record.st_mode & 07777)},
                              {"modified", nanosSinceEpoch(modificationTime(record))}};
  if (!entry.directory()) details.emplace("size", static_cast<std::int64_t>(record.st_size));
  return details;
}

std::string pathBelow(const Entry& top, const Entry& hit) {
  std::vector<const std::string*> names;
  for (const Entry* at = &hit; at != &top; at = at->parent().get()) {
    assert(at->parent());
    names.push_back(&at->name());
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path.push_back('/');
    path.append(**name);
  }
  return path;
}

}  // namespace filebroker
