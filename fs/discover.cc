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

/// Owns one directory stream, opened on a second descriptor of the directory, so the entry's own
/// descriptor and its file offset are never touched by the walk. Closing the stream closes that descriptor.
class DirStream {
 public:
  /// Throws "unavailable" (marked as exhaustion when descriptors or memory ran out).
  explicit DirStream(const Entry& directory) {
    UniqueFd fd(::openat(directory.fd.get(), ".", flags | O_DIRECTORY));
    if (!fd) failOpen(errno, BrokerError::unavailable);
    stream_ = ::fdopendir(fd.get());
    if (!stream_) failOpen(errno, BrokerError::unavailable);
    (void)fd.release();  // the stream owns it now
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { (void)::closedir(stream_); }
  DIR* get() const noexcept { return stream_; }

 private:
  DIR* stream_ = nullptr;
};

class Walk {
 public:
  Walk(const std::optional<std::string>& query, std::int64_t resultLimit)
      : resultLimit_(resultLimit), deadline_(monotonicNanos() + maxWalkNanos) {
    if (query) matcher_.emplace(*query, foldRulesFromEnvironment());
  }

  /// Reads the request's own directory: any failure to read it fails the request.
  void scan(const EntryRef& directory);
  Discovery finish() { return Discovery{std::move(results_), truncated_}; }

 private:
  /// The bounds, tested in this order for every name read: names, results, time.
  bool boundReached() {
    ++scanned_;
    if (scanned_ > maxScanned) return true;
    if (static_cast<std::int64_t>(results_.size()) >= resultLimit_) return true;
    return monotonicNanos() >= deadline_;
  }
  void read(DirStream& stream, const EntryRef& directory, int depth);
  void take(const EntryRef& directory, const char* rawName, int depth);
  void descend(const EntryRef& subdirectory, int depth);

  std::optional<NameMatcher> matcher_;
  std::vector<EntryRef> results_;
  std::int64_t scanned_ = 0;
  std::int64_t resultLimit_;
  std::uint64_t deadline_;
  bool truncated_ = false;
};

void Walk::scan(const EntryRef& directory) {
  directory->verify();
  DirStream stream(*directory);
  read(stream, directory, 0);
}

void Walk::read(DirStream& stream, const EntryRef& directory, int depth) {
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
  } catch (const BrokerFailure& refused) {
    // Refused objects (links, special files, other devices, ...) are simply not reported. One we could
    // not open for want of descriptors or memory was not refused: the answer is incomplete.
    if (refused.exhausted()) truncated_ = true;
    return;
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
  descend(found, depth + 1);
}

void Walk::descend(const EntryRef& subdirectory, int depth) {
  try {
    subdirectory->verify();  // a directory that changed fails the search, as the request's own does
  } catch (const BrokerFailure& failure) {
    if (!failure.exhausted()) throw;
    truncated_ = true;
    return;
  }
  std::optional<DirStream> stream;
  try {
    stream.emplace(*subdirectory);
  } catch (const BrokerFailure& failure) {
    // A folder that may be read but not searched (mode 0444) is skipped like a refused member: otherwise
    // any writer of the tree could make every search above it fail.
    truncated_ = failure.exhausted();
    return;
  }
  read(*stream, subdirectory, depth);
}

}  // namespace

Discovery discover(const EntryRef& directory, const std::optional<std::string>& query, std::int64_t resultLimit) {
  Walk walk(query, resultLimit);
  walk.scan(directory);
  Discovery found = walk.finish();
  directory->verify();
  for (const EntryRef& result : found.results) result->verify();
  return found;
}

}  // namespace filebroker
