#include "mcp/directory_listing.h"

#include "fs/discover.h"
#include "platform/clock.h"

#include <algorithm>

namespace filebroker::mcp {
namespace {

/// Members opened at once while listing: descriptors stay few whatever the directory's size.
constexpr std::int64_t pageSize = 256;

}  // namespace

WalkBudget::WalkBudget(const Bounds& bounds)
    : namesLeft_(bounds.names), resultsLeft_(bounds.results), deadline_(monotonicNanos() + bounds.walkNanos) {}

std::uint64_t WalkBudget::nanosLeft() const {
  const std::uint64_t now = monotonicNanos();
  return now >= deadline_ ? 0 : deadline_ - now;
}

Result<Listing> listMembers(const EntryRef& directory, WalkBudget& budget) {
  Listing listing;
  std::int64_t position = 0;
  for (;;) {
    if (budget.namesLeft() <= 0 || budget.nanosLeft() == 0) {
      listing.truncated = true;
      return listing;
    }
    WalkBounds bounds;
    bounds.names = std::min(budget.namesLeft(), pageSize);
    bounds.results = pageSize;
    bounds.depth = 0;
    bounds.nanos = budget.nanosLeft();
    if (Status verified = directory->verify(); !verified) return verified.failure();
    Result<Discovery> page = discover(directory, std::nullopt, bounds, position);
    if (!page) return page.failure();
    budget.spendNames(static_cast<std::int64_t>(page->results.size()) + page->skipped);
    listing.skipped += page->skipped;
    for (const EntryRef& member : page->results) listing.members.push_back(Member{member->name(), member->opened()});
    if (!page->truncated) return listing;
    // A page that settled no name (descriptors or memory ran out) would only be asked for again.
    if (!page->resumeAt || (page->results.empty() && page->skipped == 0)) {
      listing.truncated = true;
      return listing;
    }
    position = *page->resumeAt;
  }
}

}  // namespace filebroker::mcp
