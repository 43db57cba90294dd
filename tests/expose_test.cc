// Registration when memory runs out: a failed `expose` leaves the handle table and the next handle
// number exactly as they were, so handle numbers stay dense however often an allocation fails.
#include "broker/broker.h"
#include "fs/root.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

/// How many more allocations succeed before one fails; negative: none fails.
std::atomic<long> allocationsBeforeFailure{-1};

}  // namespace

// Every allocation of this test program comes here, so a test can make the n-th one fail.
void* operator new(std::size_t size) {
  const long left = allocationsBeforeFailure.load();
  if (left == 0) {
    allocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  if (left > 0) allocationsBeforeFailure = left - 1;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The compiler cannot tell that these replace the pair above, whose memory does come from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace filebroker::testing {
namespace {

TEST(Expose, AFailedAllocationUsesUpNoHandleNumber) {
  TempTree tree;
  tree.file("f");
  Broker broker(std::nullopt);
  const EntryRef entry = *openRoot(tree.path("f"));
  long failing = 0;
  for (;; ++failing) {
    const std::int64_t next = broker.handles().nextHandle();
    const std::size_t held = broker.handles().size();
    allocationsBeforeFailure = failing;
    try {
      boost::json::object description = *broker.expose(entry);
      allocationsBeforeFailure = -1;
      EXPECT_EQ(description.at("handle").as_int64(), next);
      EXPECT_EQ(broker.handles().nextHandle(), next + 1);
      break;  // every allocation expose makes has failed once
    } catch (const std::bad_alloc&) {
      allocationsBeforeFailure = -1;
      EXPECT_EQ(broker.handles().nextHandle(), next) << "allocation " << failing << " failed";
      EXPECT_EQ(broker.handles().size(), held) << "allocation " << failing << " failed";
    }
  }
  EXPECT_GT(failing, 0) << "expose allocated nothing, so nothing was tested";
  EXPECT_EQ(broker.handles().nextHandle(), 2);
}

}  // namespace
}  // namespace filebroker::testing
