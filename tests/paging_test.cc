// A listing in pages: "cursor": 0 starts one, a page cut short by a bound hands out the cursor of the
// next, and only a cursor the handle handed out is taken.

#include "broker/handle_table.h"
#include "common/limits.h"
#include "tests/support/broker_process.h"
#include "tests/support/temp_tree.h"

#include <boost/json/serialize.hpp>
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

namespace json = boost::json;

json::object pageRequest(std::int64_t handle, json::value cursor) {
  json::object request = handleRequest("list", handle);
  request["cursor"] = std::move(cursor);
  return request;
}

/// Closes every handle a listing reply gave out, as a host does once it has shown them.
void closeResults(BrokerProcess& broker, const json::object& reply) {
  std::string lines;
  for (const auto& entry : reply.at("entries").as_array()) {
    lines += R"({"type":"close","handle":)" + std::to_string(entry.at("handle").as_int64()) + "}\n";
  }
  broker.send(lines);
  for (std::size_t i = 0; i < reply.at("entries").as_array().size(); ++i) ASSERT_EQ(broker.readLine(), "{}");
}

TEST(Paging, GoesToTheEndWithEveryNameOnceInStreamOrder) {
  struct Case {
    const char* bound;
    int files;
    int links;  // refused, but examined: they count against the 2000 names of a page
    std::size_t pages;
  };
  const Case cases[] = {
      {"100 results", 1000, 0, 10},
      {"2000 names examined", 30, 4500, 3},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.dir("d");
    for (int i = 0; i < c.files; ++i) tree.file("d/f" + std::to_string(i));
    for (int i = 0; i < c.links; ++i) tree.symlink("f0", "d/l" + std::to_string(i));
    std::vector<std::string> expected;
    for (const std::string& name : readdirOrder(tree.path("d"))) {
      if (name[0] == 'f') expected.push_back(name);
    }

    BrokerProcess broker;
    const std::int64_t dir = entryHandleOf(broker.call(rootRequest(tree.path("d"))));
    std::vector<std::string> names;
    std::size_t pages = 0;
    json::value cursor = 0;
    while (true) {
      const json::object reply = broker.call(pageRequest(dir, cursor));
      ASSERT_EQ(errorOf(reply), "") << c.bound << ", page " << pages;
      ++pages;
      for (const std::string& name : namesOf(reply)) names.push_back(name);
      closeResults(broker, reply);
      // A page cut short says where the next goes on; the last says nothing more.
      EXPECT_EQ(reply.at("truncated").as_bool(), reply.contains("cursor")) << c.bound << ": " << json::serialize(reply);
      if (!reply.contains("cursor")) break;
      cursor = reply.at("cursor");
      ASSERT_LT(pages, c.pages + 5) << c.bound << ": no end in sight";
    }
    EXPECT_EQ(names, expected) << c.bound;
    EXPECT_EQ(pages, c.pages) << c.bound;
  }
}

TEST(Paging, TakesOnlyCursorsTheHandleHandedOut) {
  TempTree tree;
  tree.dir("d");
  for (int i = 0; i < 250; ++i) tree.file("d/f" + std::to_string(i));
  BrokerProcess broker;
  const std::int64_t dir = entryHandleOf(broker.call(rootRequest(tree.path("d"))));
  const std::int64_t sameDir = entryHandleOf(broker.call(rootRequest(tree.path("d"))));
  const json::object first = broker.call(pageRequest(dir, 0));
  closeResults(broker, first);
  const std::int64_t handedOut = first.at("cursor").as_int64();

  // A cursor handed out stays good: asking for the same page again gives the same names.
  const json::object second = broker.call(pageRequest(dir, handedOut));
  closeResults(broker, second);
  const json::object again = broker.call(pageRequest(dir, handedOut));
  closeResults(broker, again);
  EXPECT_EQ(namesOf(again), namesOf(second));

  const json::value refused[] = {
      handedOut + 1, handedOut - 1, 12345, -1, std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(), "0", 0.0, 1.5, true, nullptr, json::array{0},
  };
  for (const json::value& cursor : refused) {
    EXPECT_EQ(errorOf(broker.call(pageRequest(dir, cursor))), "invalid") << json::serialize(cursor);
  }
  // Another handle of the very same directory has handed out nothing yet.
  EXPECT_EQ(errorOf(broker.call(pageRequest(sameDir, handedOut))), "invalid");
  // Nor does the cursor outlive its handle's "close".
  ASSERT_EQ(broker.request(R"({"type":"close","handle":)" + std::to_string(dir) + "}"), "{}");
  const std::int64_t reopened = entryHandleOf(broker.call(rootRequest(tree.path("d"))));
  EXPECT_EQ(errorOf(broker.call(pageRequest(reopened, handedOut))), "invalid");
  // An unpaged listing cut short hands out no cursor.
  const json::object unpaged = broker.call(handleRequest("list", reopened));
  EXPECT_TRUE(unpaged.at("truncated").as_bool());
  EXPECT_FALSE(unpaged.contains("cursor")) << json::serialize(unpaged);
}

TEST(Paging, AHandleRemembersItsLatestCursorsOnly) {
  HandleTable table;
  const std::int64_t handle = table.add(nullptr);
  const std::int64_t other = table.add(nullptr);
  const std::int64_t handedOut = static_cast<std::int64_t>(maxCursorsPerHandle) + 1;
  for (std::int64_t cursor = 1; cursor <= handedOut; ++cursor) table.handOutCursor(handle, cursor * 1000);
  EXPECT_FALSE(table.acceptsCursor(handle, 1000)) << "the oldest is forgotten";
  for (std::int64_t cursor = 2; cursor <= handedOut; ++cursor) EXPECT_TRUE(table.acceptsCursor(handle, cursor * 1000));
  EXPECT_FALSE(table.acceptsCursor(other, 2000));
  EXPECT_TRUE(table.acceptsCursor(other, 0));
  ASSERT_TRUE(table.remove(handle));
  EXPECT_FALSE(table.acceptsCursor(handle, 2000));
}

}  // namespace
}  // namespace filebroker::testing
