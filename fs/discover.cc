#include "fs/discover.h"

#include "common/broker_error.h"
#include "common/limits.h"
#include "fs/child.h"
#include "fs/name_match.h"
#include "fs/utf8.h"
#include "platform/clock.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace filebroker {
namespace {

/// Owns one directory stream; closing it closes the descriptor it was made from.
class DirStream {
 public:
  explicit DirStream(DIR* stream) noexcept : stream_(stream) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { (void)::closedir(stream_); }
  DIR* get() const noexcept { return stream_; }

 private:
  DIR* stream_;
};

/// Opens a stream on a second descriptor of the directory, so the entry's own descriptor and its file
/// offset are never touched by the walk.
DirStream openStream(const Entry& directory) {
  UniqueFd fd(::openat(directory.fd.get(), ".", flags | O_DIRECTORY));
  if (!fd) fail(BrokerError::unavailable);
  DIR* stream = ::fdopendir(fd.get());
  if (!stream) fail(BrokerError::unavailable);
  (void)fd.release();  // the stream owns it now
  return DirStream(stream);
}

class Walk {
 public:
  Walk(const std::optional<std::string>& query, std::int64_t resultLimit)
      : resultLimit_(resultLimit), deadline_(monotonicNanos() + maxWalkNanos) {
    if (query) matcher_.emplace(*query, foldRulesFromEnvironment());
  }

  void scan(const EntryRef& directory, int depth);
  Discovery finish() { return Discovery{std::move(results_), truncated_}; }

 private:
  /// The bounds, tested in this order for every name read: names, results, time.
  bool boundReached() {
    ++scanned_;
    if (scanned_ > maxScanned) return true;
    if (static_cast<std::int64_t>(results_.size()) >= resultLimit_) return true;
    return monotonicNanos() >= deadline_;
  }
  void take(const EntryRef& directory, const char* rawName, int depth);

  std::optional<NameMatcher> matcher_;
  std::vector<EntryRef> results_;
  std::int64_t scanned_ = 0;
  std::int64_t resultLimit_;
  std::uint64_t deadline_;
  bool truncated_ = false;
};

void Walk::scan(const EntryRef& directory, int depth) {
  directory->verify();
  DirStream stream = openStream(*directory);
  while (!truncated_) {
    errno = 0;
    const dirent* record = ::readdir(stream.get());
    if (!record) {
      if (errno != 0) fail(BrokerError::unavailable);
      return;
    }
    const char* rawName = record->d_name;
    if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
    if (boundReached()) {
      truncated_ = true;
      return;
    }
    take(directory, rawName, depth);
  }
}

void Walk::take(const EntryRef& directory, const char* rawName, int depth) {
  std::string_view rawView(rawName);
  // A name we cannot report as valid UTF-8 is never reported; it has still been counted.
  if (!isWellFormedUtf8(rawView)) return;
  std::string name(rawView);
  EntryRef found;
  try {
    found = child(directory, name);
  } catch (const BrokerFailure&) {
    return;  // refused objects (links, special files, other devices, ...) are simply not reported
  }
  if (!matcher_) {
    results_.push_back(std::move(found));
    return;
  }
  if (matcher_->matches(name)) results_.push_back(found);
  if (!found->directory) return;
  if (depth >= maxDepth) {
    truncated_ = true;
    return;
  }
  scan(found, depth + 1);
}

}  // namespace

Discovery discover(const EntryRef& directory, const std::optional<std::string>& query, std::int64_t resultLimit) {
  Walk walk(query, resultLimit);
  walk.scan(directory, 0);
  Discovery found = walk.finish();
  directory->verify();
  for (const EntryRef& result : found.results) result->verify();
  return found;
}

}  // namespace filebroker
