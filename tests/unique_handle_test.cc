// The C++ client's handles close themselves: against the real broker, whose 1024-handle table is what a
// handle that is never closed uses up.

#include "common/limits.h"
#include "filebroker/client.h"
#include "tests/support/broker_process.h"
#include "tests/support/client_session.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace filebroker::testing {
namespace {

namespace fbc = filebroker::client;

/// Whether the broker still holds `handle` open: a closed handle is "invalid", an open file reads.
bool isOpen(fbc::Client& broker, fbc::Handle handle) {
  return refusalOf([&] { (void)broker.read(handle); }) != BrokerError::invalid;
}

/// A directory of as many files as one listing returns, and a file beside it.
struct Fixture {
  TempTree tree;
  std::string full;
  std::string file;
  Fixture() {
    full = tree.dir("full");
    for (int i = 0; i < maxMatches; ++i) tree.file("full/f" + std::to_string(i), "x");
    file = tree.file("file", "content");
  }
};

TEST(UniqueHandle, EveryHandleGoesBackAtTheEndOfItsScope) {
  // 50 listings of 100 take 5000 handles, the broker holds 1024: each listing must give its back, as
  // must each root, child and search, or the later rounds come back short or refused.
  Fixture fixture;
  fbc::Client broker(clientOptions());
  const fbc::Entry full = broker.root(fixture.full);
  for (int round = 0; round < 50; ++round) {
    const fbc::Listing listing = broker.list(full.handle.get());
    ASSERT_EQ(listing.entries.size(), static_cast<std::size_t>(maxMatches)) << "round " << round;
    ASSERT_FALSE(listing.truncated) << "round " << round;
    const fbc::Listing found = broker.search(full.handle.get(), "f");
    ASSERT_EQ(found.entries.size(), static_cast<std::size_t>(maxMatches)) << "round " << round;
  }
  for (std::size_t round = 0; round < maxHandles + 10; ++round) {
    const fbc::Entry file = broker.root(fixture.file);
    const fbc::Entry member = broker.child(full.handle.get(), "f0");
    ASSERT_EQ(broker.read(member.handle.get()), "x") << "round " << round;
  }
}

TEST(UniqueHandle, MovesCarryOwnershipAndAssignmentClosesWhatWasHeld) {
  Fixture fixture;
  fbc::Client broker(clientOptions());
  fbc::UniqueHandle first = broker.root(fixture.file).handle;
  const fbc::Handle firstNumber = first.get();

  fbc::UniqueHandle moved(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(moved.get(), firstNumber);
  first.reset();  // an empty handle closes nothing
  EXPECT_TRUE(isOpen(broker, firstNumber));

  fbc::UniqueHandle second = broker.root(fixture.file).handle;
  const fbc::Handle secondNumber = second.get();
  second = std::move(moved);  // the handle second held is closed, firstNumber now lives in second
  EXPECT_FALSE(isOpen(broker, secondNumber));
  EXPECT_TRUE(isOpen(broker, firstNumber));
  EXPECT_EQ(second.get(), firstNumber);

  std::vector<fbc::Entry> kept;
  {
    fbc::Listing listing = broker.list(broker.root(fixture.full).handle.get());
    kept.push_back(std::move(listing.entries.front()));
  }  // the other 99 close here, the one moved out stays
  EXPECT_TRUE(isOpen(broker, kept.front().handle.get()));

  second.reset();
  EXPECT_FALSE(isOpen(broker, firstNumber));
}

TEST(UniqueHandle, AListingClosesWhatItsEntriesOwnInOneBatch) {
  // The closes go out in one write and their replies are read in order: a refusal among them (a
  // handle the host closed itself) is one reply like the others, or every later reply would be off
  // by one.
  Fixture fixture;
  fbc::Client broker(clientOptions());
  const fbc::Entry full = broker.root(fixture.full);
  std::vector<fbc::Handle> numbers;
  fbc::Entry kept;
  {
    fbc::Listing listing = broker.list(full.handle.get());
    ASSERT_EQ(listing.entries.size(), static_cast<std::size_t>(maxMatches));
    for (const fbc::Entry& entry : listing.entries) numbers.push_back(entry.handle.get());
    broker.close(listing.entries[50].handle.get());
    kept = std::move(listing.entries[10]);
  }
  EXPECT_EQ(broker.read(kept.handle.get()), "x");
  for (fbc::Handle number : numbers) {
    if (number != kept.handle.get()) {
      EXPECT_FALSE(isOpen(broker, number)) << number;
    }
  }
  EXPECT_EQ(broker.list(full.handle.get()).entries.size(), static_cast<std::size_t>(maxMatches));

  // A Listing assigned over closes what it held, as one going out of scope does.
  fbc::Listing reused = broker.list(full.handle.get());
  for (int round = 0; round < 20; ++round) reused = broker.list(full.handle.get());
  EXPECT_EQ(reused.entries.size(), static_cast<std::size_t>(maxMatches));
}

TEST(UniqueHandle, ReleasedHandleStaysOpenUntilClosedByNumber) {
  Fixture fixture;
  fbc::Client broker(clientOptions());
  fbc::Handle number = 0;
  {
    fbc::Entry file = broker.root(fixture.file);
    number = file.handle.release();
    EXPECT_FALSE(file.handle);
  }
  EXPECT_EQ(broker.read(number), "content");
  broker.close(number);
  EXPECT_FALSE(isOpen(broker, number));
}

TEST(UniqueHandle, AHandleTheHostClosedByNumberGoesQuietly) {
  Fixture fixture;
  fbc::Client broker(clientOptions());
  {
    const fbc::Entry file = broker.root(fixture.file);
    broker.close(file.handle.get());
  }  // its own close is refused "invalid", and swallowed
  EXPECT_EQ(broker.read(broker.root(fixture.file).handle.get()), "content");
}

TEST(UniqueHandle, OutlivesItsClientAndFollowsAMovedOne) {
  Fixture fixture;
  std::optional<fbc::Client> first(std::in_place, clientOptions());
  fbc::Entry file = first->root(fixture.file);
  const fbc::Handle number = file.handle.get();
  fbc::Client moved(std::move(*first));
  first.reset();
  file.handle.reset();  // closes through the session, wherever the Client object now is
  EXPECT_FALSE(isOpen(moved, number));

  fbc::Entry orphan = moved.root(fixture.file);
  EXPECT_EQ(moved.finish(), 0);
  orphan.handle.reset();  // the session is over: nothing to send, nothing thrown
  fbc::Entry last;
  {
    fbc::Client gone(clientOptions());
    last = gone.root(fixture.file);
  }
  EXPECT_TRUE(last.handle);  // still holds its number; closing it later is a no-op
}

TEST(UniqueHandle, ClosedFromASinkIsPutOffUntilTheNextCall) {
  // Sending "close" in the middle of a read's reply would put its "{}" where the read's next bytes
  // belong; it is sent before the next request instead.
  Fixture fixture;
  fbc::Client broker(clientOptions());
  const fbc::Entry file = broker.root(fixture.file);
  fbc::Entry dropped = broker.root(fixture.file);
  const fbc::Handle droppedNumber = dropped.handle.get();
  std::string content;
  broker.read(file.handle.get(), [&](std::string_view piece) {
    dropped.handle.reset();
    content.append(piece);
  });
  EXPECT_EQ(content, "content");
  EXPECT_FALSE(isOpen(broker, droppedNumber));

  // A call made from the sink is refused before anything is sent (and, thrown from the sink, ends
  // the session as any exception from a sink does).
  EXPECT_THROW(broker.read(file.handle.get(), [&](std::string_view) { (void)broker.probe(); }), fbc::UsageError);
}

TEST(UniqueHandle, AFailingCloseIsSwallowedAndTheNextCallReportsIt) {
  Fixture fixture;
  fbc::Client broker(clientOptions());
  fbc::Entry file = broker.root(fixture.file);
  const fbc::Entry full = broker.root(fixture.full);
  ASSERT_EQ(::kill(broker.pid(), SIGKILL), 0);
  file.handle.reset();  // meets a dead broker: must not throw from a destructor
  EXPECT_THROW(broker.list(full.handle.get()), fbc::BrokerGone);
}

}  // namespace
}  // namespace filebroker::testing
