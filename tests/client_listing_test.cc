// The C++ client's details and paged listings, against the real broker.

#include "common/limits.h"
#include "filebroker/client.h"
#include "tests/support/broker_process.h"
#include "tests/support/client_session.h"
#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace filebroker::testing {
namespace {

namespace fbc = filebroker::client;

/// A directory of `count` files named n0 .. n(count-1), more than one walk lists.
std::string manyNames(TempTree& tree, int count) {
  std::string dir = tree.dir("many");
  for (int i = 0; i < count; ++i) tree.file("many/n" + std::to_string(i));
  return dir;
}

/// How often each name came.
using Tally = std::map<std::string, int>;

TEST(ClientListing, EveryMemberOfALargeDirectoryComesOnceAndIsClosedAsTheIterationGoes) {
  TempTree tree;
  constexpr int names = 1000;
  fbc::Client broker(clientOptions());
  const fbc::Entry many = broker.root(manyNames(tree, names));
  Tally seen;
  fbc::Members members = broker.listAll(many.handle.get());
  for (fbc::Entry& entry : members) ++seen[entry.name];
  EXPECT_FALSE(members.truncated());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(names));
  for (const auto& [name, times] : seen) EXPECT_EQ(times, 1) << name;
  // Had the 1000 handles stayed open, the 1024-handle table would leave room for 23 of the next 100.
  const fbc::Listing after = broker.list(many.handle.get());
  EXPECT_EQ(after.entries.size(), static_cast<std::size_t>(maxMatches));
}

TEST(ClientListing, PagesByHandFollowTheCursorToTheEnd) {
  TempTree tree;
  constexpr int names = 250;
  fbc::Client broker(clientOptions());
  const fbc::Entry many = broker.root(manyNames(tree, names));
  Tally seen;
  int pages = 0;
  fbc::PageRequest page;
  for (;;) {
    const fbc::Listing listing = broker.listPage(many.handle.get(), page);
    ++pages;
    for (const fbc::Entry& entry : listing.entries) ++seen[entry.name];
    if (!listing.cursor) {
      EXPECT_FALSE(listing.truncated);
      break;
    }
    EXPECT_TRUE(listing.truncated);
    page.cursor = *listing.cursor;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(names));
}

TEST(ClientListing, AnEntryMovedOutOfTheIterationStaysOpen) {
  TempTree tree;
  fbc::Client broker(clientOptions());
  const fbc::Entry many = broker.root(manyNames(tree, 150));
  std::vector<fbc::Entry> kept;
  for (fbc::Entry& entry : broker.listAll(many.handle.get())) {
    if (entry.name == "n7" || entry.name == "n140") kept.push_back(std::move(entry));
  }
  ASSERT_EQ(kept.size(), 2u);
  for (const fbc::Entry& entry : kept) EXPECT_EQ(broker.read(entry.handle.get()), "") << entry.name;
}

TEST(ClientListing, AFullHandleTableEndsTheIterationTruncated) {
  // With every handle held, each page comes back empty at the same cursor: asking again would never end.
  TempTree tree;
  fbc::Client broker(clientOptions());
  const fbc::Entry many = broker.root(manyNames(tree, 5));
  const std::string file = tree.file("file");
  std::vector<fbc::Entry> hoard;
  while (hoard.size() + 1 < maxHandles) hoard.push_back(broker.root(file));
  fbc::Members members = broker.listAll(many.handle.get());
  int seen = 0;
  for (fbc::Entry& entry : members) {
    (void)entry;
    ++seen;
  }
  EXPECT_EQ(seen, 0);
  EXPECT_TRUE(members.truncated());
}

TEST(ClientListing, DetailsOnEveryOperation) {
  TempTree tree;
  tree.dir("top", 0750);
  tree.dir("top/a");
  tree.dir("top/a/b");
  const std::string hit = tree.file("top/a/b/Hit.txt", "twelve bytes", 0640);
  const std::string plain = tree.file("top/plain", "", 0600);
  const timespec when[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, hit.c_str(), when, 0), 0);
  const timespec before1970[2] = {{-2, 500'000'000}, {-2, 500'000'000}};  // -1.5 s
  ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), before1970, 0), 0);
  tree.symlink("plain", "top/link");
  const auto at = [](std::int64_t nanos) {
    return std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>(std::chrono::nanoseconds(nanos));
  };

  fbc::Client broker(clientOptions());
  const fbc::Request details{.details = true};
  const fbc::Entry top = broker.root(tree.path("top"), details);
  ASSERT_TRUE(top.details);
  EXPECT_EQ(top.details->mode, 0750u);
  EXPECT_FALSE(top.details->size) << "a directory has no size";

  const fbc::Entry file = broker.root(hit, details);
  ASSERT_TRUE(file.details);
  EXPECT_EQ(file.details->size, 12u);
  EXPECT_EQ(file.details->mode, 0640u);
  EXPECT_EQ(file.details->modified, at(1'600'000'000'123'456'789));
  EXPECT_FALSE(broker.root(hit).details) << "details only when asked";

  const fbc::Entry member = broker.child(top.handle.get(), "plain", details);
  ASSERT_TRUE(member.details);
  EXPECT_EQ(member.details->size, 0u);
  EXPECT_EQ(member.details->mode, 0600u);
  EXPECT_EQ(member.details->modified, at(-1'500'000'000));

  const fbc::Listing listed = broker.list(top.handle.get(), details);
  EXPECT_EQ(listed.skipped, 1) << "the link";
  for (const fbc::Entry& entry : listed.entries) EXPECT_TRUE(entry.details) << entry.name;

  const fbc::Listing found = broker.search(top.handle.get(), "hit", details);
  ASSERT_EQ(found.entries.size(), 1u);
  EXPECT_EQ(found.entries[0].path, "a/b/Hit.txt");
  EXPECT_EQ(found.entries[0].details->size, 12u);
  EXPECT_EQ(broker.search(top.handle.get(), "hit").entries[0].path, "") << "paths come with details";

  fbc::Members members = broker.listAll(top.handle.get(), details);
  int withDetails = 0;
  for (fbc::Entry& entry : members) withDetails += entry.details.has_value();
  EXPECT_EQ(withDetails, 2);  // a and plain
  EXPECT_EQ(members.skipped(), 1);
}

}  // namespace
}  // namespace filebroker::testing
