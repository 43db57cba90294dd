#include "fs/discover.h"

#include "common/limits.h"
#include "common/open_flags.h"
#include "fs/child.h"
#include "fs/name_match.h"
#include "fs/utf8.h"
#include "platform/clock.h"
#include "platform/dir_stream.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace filebroker {
namespace {

/// A stream over `directory` for the walk. Refused "unavailable" (marked as exhaustion when descriptors
/// or memory ran out).
Result<DirStream> openStream(const Entry& directory) {
  DirStream stream = DirStream::open(directory.fd(), memberOpenFlags);
  if (!stream) return openFailure(errno, BrokerError::unavailable);
  return Result<DirStream>(std::move(stream));
}

class Walk {
 public:
  Walk(std::optional<NameMatcher> matcher, const WalkBounds& bounds, std::int64_t startAt)
      : matcher_(std::move(matcher)), bounds_(bounds), startAt_(startAt), deadline_(monotonicNanos() + bounds.nanos) {}

  /// Reads the request's own directory: any failure to read it fails the request.
  [[nodiscard]] Status scan(const EntryRef& directory);
  Discovery finish() { return Discovery{std::move(results_), truncated_, skipped_, resumeAt_}; }

 private:
  /// Counts one more name read, then tests the bounds in this order: names, results, time.
  bool countNameAndCheckBounds() {
    ++scanned_;
    if (scanned_ > bounds_.names) return true;
    if (static_cast<std::int64_t>(results_.size()) >= bounds_.results) return true;
    return monotonicNanos() >= deadline_;
  }
  [[nodiscard]] Status read(DirStream& stream, const EntryRef& directory, int depth);
  [[nodiscard]] Status take(const EntryRef& directory, const char* rawName, int depth);
  [[nodiscard]] Status descend(const EntryRef& subdirectory, int depth);
  /// A listing cut short at the name that starts at `position` goes on from there.
  void resumeFrom(long position) {
    if (!matcher_) resumeAt_ = position;
  }

  std::optional<NameMatcher> matcher_;
  std::vector<EntryRef> results_;
  std::int64_t scanned_ = 0;
  WalkBounds bounds_;
  std::int64_t startAt_;
  std::uint64_t deadline_;
  bool truncated_ = false;
  std::int64_t skipped_ = 0;
  std::optional<std::int64_t> resumeAt_;
};

Status Walk::scan(const EntryRef& directory) {
  // The caller has just verified the directory; it is verified again once the walk is done.
  Result<DirStream> stream = openStream(*directory);
  if (!stream) return stream.failure();
  // Only a position this stream's directory handed out earlier comes here (the broker sees to that).
  if (!matcher_ && startAt_ != 0) ::seekdir(stream->get(), static_cast<long>(startAt_));
  return read(*stream, directory, 0);
}

Status Walk::read(DirStream& stream, const EntryRef& directory, int depth) {
  while (!truncated_) {
    // Where the next name starts; only a listing asks, as only a listing is ever resumed.
    const long before = matcher_ ? 0 : ::telldir(stream.get());
    errno = 0;
    const dirent* record = ::readdir(stream.get());
    if (!record) return errno != 0 ? Status(BrokerError::unavailable) : Status();
    const char* rawName = record->d_name;
    if (std::strcmp(rawName, ".") == 0 || std::strcmp(rawName, "..") == 0) continue;
    if (countNameAndCheckBounds()) {
      truncated_ = true;
      resumeFrom(before);
      return {};
    }
    if (Status taken = take(directory, rawName, depth); !taken) return taken;
    // Out of descriptors or memory: the name was not settled, so the next page tries it again.
    if (truncated_) resumeFrom(before);
  }
  return {};
}

Status Walk::take(const EntryRef& directory, const char* rawName, int depth) {
  std::string_view rawView(rawName);
  // A name we cannot report as valid UTF-8 is never reported; it has still been counted.
  if (!isWellFormedUtf8(rawView)) {
    ++skipped_;
    return {};
  }
  std::string name(rawView);
  Result<EntryRef> opened = child(directory, name);
  if (!opened) {
    // Refused objects (links, special files, other devices, ...) are simply not reported. One we could
    // not open for want of descriptors or memory was not refused: the answer is incomplete.
    if (opened.failure().exhausted) {
      truncated_ = true;
    } else {
      ++skipped_;
    }
    return {};
  }
  EntryRef found = *std::move(opened);
  if (!matcher_) {
    results_.push_back(std::move(found));
    return {};
  }
  Result<bool> matched = matcher_->matches(name);
  if (!matched) return matched.failure();
  if (*matched) results_.push_back(found);
  if (!found->directory()) return {};
  if (depth >= bounds_.depth) {
    truncated_ = true;
    return {};
  }
  return descend(found, depth + 1);
}

Status Walk::descend(const EntryRef& subdirectory, int depth) {
  // A directory that changed fails the search, as the request's own does.
  if (Status verified = subdirectory->verify(); !verified) {
    if (!verified.failure().exhausted) return verified;
    truncated_ = true;
    return {};
  }
  Result<DirStream> stream = openStream(*subdirectory);
  if (!stream) {
    // A folder that may be read but not searched (mode 0444) is skipped like a refused member: otherwise
    // any writer of the tree could make every search above it fail.
    truncated_ = stream.failure().exhausted;
    return {};
  }
  return read(*stream, subdirectory, depth);
}

}  // namespace

Result<Discovery> discover(const EntryRef& directory, const std::optional<std::string>& query,
                           std::int64_t resultLimit, std::int64_t startAt) {
  WalkBounds bounds;
  bounds.results = resultLimit;
  return discover(directory, query, bounds, startAt);
}

Result<Discovery> discover(const EntryRef& directory, const std::optional<std::string>& query,
                           const WalkBounds& bounds, std::int64_t startAt) {
  std::optional<NameMatcher> matcher;
  if (query) {
    Result<NameMatcher> made = NameMatcher::make(*query, foldRulesFromEnvironment());
    if (!made) return made.failure();
    matcher.emplace(*std::move(made));
  }
  Walk walk(std::move(matcher), bounds, startAt);
  if (Status scanned = walk.scan(directory); !scanned) return scanned.failure();
  Discovery found = walk.finish();
  if (Status verified = directory->verify(); !verified) return verified.failure();
  for (const EntryRef& result : found.results) {
    if (Status verified = result->verify(); !verified) return verified.failure();
  }
  return found;
}

}  // namespace filebroker
