#include "tests/support/broker_process.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

namespace filebroker::testing {
namespace {

TEST(Smoke, OpensListsAndReadsAFolder) {
  TempTree tree;
  tree.file("a.txt", "hello");
  BrokerProcess broker;
  auto root = broker.call(rootRequest(tree.root()));
  std::int64_t handle = entryHandleOf(root);
  EXPECT_EQ(namesOf(broker.call(handleRequest("list", handle))), std::vector<std::string>{"a.txt"});
  auto file = broker.call(childRequest(handle, "a.txt"));
  EXPECT_EQ(broker.call(handleRequest("read", entryHandleOf(file))).at("bytes").as_string(), "aGVsbG8=");
  EXPECT_EQ(broker.finish(), 0);
}

}  // namespace
}  // namespace filebroker::testing
