// A chain of directories far deeper than any path can name, opened one member at a time on a small
// stack. Every entry holds its parent, so the whole chain stays open until the deepest handle is
// closed, and then goes at once: neither the verification of a deep entry nor its release may recurse
// per level.
#include "tests/support/broker_process.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/temp_tree.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

using boost::json::object;

/// Levels in the chain: FILEBROKER_DEEP_CHAIN_LEVELS, else 800. Each "child" verifies the whole chain
/// above it, so the time grows with the square of the depth: 800 levels take a few seconds, 5,000 (the
/// soak run) minutes. On the stack below, a release that recursed once per level already fails at 400.
std::int64_t chainDepth() {
  const char* text = std::getenv("FILEBROKER_DEEP_CHAIN_LEVELS");
  return text ? std::max(2L, std::strtol(text, nullptr, 10)) : 800;
}

/// The broker's stack: enough for every request, far too little for a frame per level of the chain.
constexpr rlim_t stackBytes = 32 * 1024;

TEST(DeepChain, ThousandsOfLevelsOpenVerifyAndCloseOnASmallStack) {
  const std::int64_t depth = chainDepth();
  // Both this process (to remove the tree) and the broker (to hold the chain) need a descriptor a level.
  ASSERT_TRUE(allowDescriptors(depth + 100)) << "the hard descriptor limit is below " << depth + 100;
  TempTree tree;
  tree.chain("", static_cast<int>(depth) + 1);
  BrokerOptions options;
  options.stackLimit = stackBytes;
  BrokerProcess broker(options);
  ASSERT_EQ(entryHandleOf(broker.call(rootRequest(tree.root()))), 1);

  // Level n gets handle n + 1; its parent's handle is closed right after, so only the deepest entry is
  // registered while the chain below it stays held. The requests are sent in batches ahead of their
  // replies; the handle numbers are known in advance.
  const auto started = std::chrono::steady_clock::now();
  constexpr std::int64_t batch = 250;
  for (std::int64_t first = 1; first <= depth; first += batch) {
    const std::int64_t last = std::min(depth, first + batch - 1);
    std::string lines;
    for (std::int64_t level = first; level <= last; ++level) {
      lines += boost::json::serialize(childRequest(level, "d")) + "\n";
      lines += R"({"type":"close","handle":)" + std::to_string(level) + "}\n";
    }
    broker.send(lines);
    for (std::int64_t level = first; level <= last; ++level) {
      const std::string opened = broker.readLine(std::chrono::seconds(60));
      ASSERT_EQ(entryHandleOf(boost::json::parse(opened).as_object()), level + 1) << opened;
      ASSERT_EQ(broker.readLine(), "{}");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ TIMING   ] " << depth << " levels opened by \"child\" in " << seconds << " s\n";
  RecordProperty("chainSeconds", std::to_string(seconds));

  const std::int64_t deepest = depth + 1;
  EXPECT_EQ(broker.descriptorCount(), static_cast<std::size_t>(3 + depth + 1));
  const object listed = broker.call(handleRequest("list", deepest));
  EXPECT_EQ(namesOf(listed), std::vector<std::string>{"d"});
  const std::int64_t listedHandle = listed.at("entries").at(0).at("handle").as_int64();
  const std::int64_t below = entryHandleOf(broker.call(childRequest(deepest, "d")));
  EXPECT_EQ(namesOf(broker.call(handleRequest("list", below))), std::vector<std::string>{});

  for (std::int64_t handle : {deepest, listedHandle, below}) {
    EXPECT_EQ(broker.request(R"({"type":"close","handle":)" + std::to_string(handle) + "}"), "{}");
  }
  const std::vector<std::string> left = broker.openDescriptors();
  ASSERT_EQ(left.size(), 3u) << "the whole chain should be closed";
  for (const std::string& descriptor : left) {
    EXPECT_TRUE(descriptor.starts_with("0->") || descriptor.starts_with("1->") || descriptor.starts_with("2->"))
        << descriptor;
  }
  EXPECT_EQ(broker.finish(std::chrono::seconds(60)), 0) << "the broker must neither crash nor hang";
}

}  // namespace
}  // namespace filebroker::testing
