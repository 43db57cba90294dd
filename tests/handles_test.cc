// Handle numbers, the handle table's limit, and the broker's descriptors: every registered entry holds
// one, a directory's stays open while something opened inside it is held, and a failed request leaves
// none behind.
#include "tests/support/broker_process.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/file_clock.h"
#include "tests/support/temp_tree.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

using boost::json::object;

/// Until its first reply the broker may still be the forked copy of this test program, with this
/// program's descriptors; one round trip makes sure it is the broker that is being looked at.
void awaitStart(BrokerProcess& broker) { ASSERT_EQ(broker.request("{}"), R"({"error":"invalid"})"); }

/// What the broker holds for its handles: every descriptor but the notification instance it keeps
/// from its first read on, of which there is never more than one.
std::vector<std::string> sortedDescriptors(const BrokerProcess& broker) {
  EXPECT_LE(broker.notificationInstances(), 1u);
  return broker.descriptorsBesideTheWatch();
}

bool holdsDescriptorOf(const BrokerProcess& broker, const std::string& path) {
  const std::vector<std::string> targets = broker.openDescriptors();
  return std::any_of(targets.begin(), targets.end(), [&](const std::string& target) {
    return target.size() >= path.size() + 2 && target.compare(target.size() - path.size() - 2, std::string::npos, "->" + path) == 0;
  });
}

/// Sends all `requests` before reading the replies, a batch at a time so neither pipe fills up.
std::vector<object> pipeline(BrokerProcess& broker, const std::vector<object>& requests) {
  std::vector<object> replies;
  constexpr std::size_t batch = 200;
  for (std::size_t start = 0; start < requests.size(); start += batch) {
    const std::size_t end = std::min(requests.size(), start + batch);
    std::string lines;
    for (std::size_t i = start; i < end; ++i) lines += boost::json::serialize(requests[i]) + "\n";
    broker.send(lines);
    for (std::size_t i = start; i < end; ++i) {
      replies.push_back(boost::json::parse(broker.readLine()).as_object());
    }
  }
  return replies;
}

std::string closeLine(std::int64_t handle) { return R"({"type":"close","handle":)" + std::to_string(handle) + "}"; }

TEST(Handles, NumbersCountUpFromOneAndAreNeverReused) {
  TempTree tree;
  tree.file("f", "x");
  BrokerProcess broker;
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(tree.root()))), 1);
  EXPECT_EQ(entryHandleOf(broker.call(childRequest(1, "f"))), 2);
  EXPECT_EQ(broker.request(closeLine(2)), "{}");
  EXPECT_EQ(errorOf(broker.call(rootRequest(tree.path("missing")))), "unavailable");  // uses no number
  EXPECT_EQ(entryHandleOf(broker.call(childRequest(1, "f"))), 3);
  EXPECT_EQ(broker.request(closeLine(1)), "{}");
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(tree.root()))), 4);
  // A closed handle is gone for every request, "close" included.
  for (const char* type : {"read", "list", "close"}) {
    EXPECT_EQ(errorOf(broker.call(handleRequest(type, 2))), "invalid") << type;
    EXPECT_EQ(errorOf(broker.call(handleRequest(type, 1))), "invalid") << type;
  }
  EXPECT_EQ(errorOf(broker.call(childRequest(1, "f"))), "invalid");
  EXPECT_EQ(entryHandleOf(broker.call(childRequest(4, "f"))), 5);
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Handles, TableHoldsAtMost1024AndRecoversAfterAClose) {
  ASSERT_TRUE(allowDescriptors(1100)) << "the broker needs more than 1024 descriptors";
  TempTree tree;
  const std::string dir = tree.dir("d");
  tree.file("d/f", "x");
  BrokerProcess broker;
  awaitStart(broker);
  const auto empty = sortedDescriptors(broker);
  std::vector<object> requests(1024, rootRequest(dir));
  const std::vector<object> replies = pipeline(broker, requests);
  for (std::size_t i = 0; i < replies.size(); ++i) ASSERT_EQ(entryHandleOf(replies[i]), static_cast<std::int64_t>(i + 1));
  const auto full = sortedDescriptors(broker);
  EXPECT_EQ(full.size(), empty.size() + 1024);

  // The table is full: whatever would register something more is refused, and leaves no descriptor.
  EXPECT_EQ(errorOf(broker.call(rootRequest(dir))), "limit");
  EXPECT_EQ(errorOf(broker.call(childRequest(1, "f"))), "limit");
  EXPECT_EQ(sortedDescriptors(broker), full);
  // A listing has no room for results, so it stops at once and says so.
  EXPECT_EQ(broker.call(handleRequest("list", 1)), (object{{"entries", boost::json::array{}}, {"truncated", true}}));
  EXPECT_EQ(sortedDescriptors(broker), full);
  EXPECT_EQ(broker.request(closeLine(500)), "{}");
  // One slot is free again; the refused requests used up no handle number.
  EXPECT_EQ(entryHandleOf(broker.call(childRequest(1, "f"))), 1025);
  EXPECT_EQ(errorOf(broker.call(rootRequest(dir))), "limit");
  EXPECT_EQ(sortedDescriptors(broker).size(), full.size());
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Handles, DirectoryStaysOpenWhileSomethingOpenedInsideItIsHeld) {
  TempTree tree;
  const std::string r = tree.dir("r");
  const std::string d = tree.dir("r/d");
  tree.file("r/d/f", "content");
  BrokerProcess broker;
  awaitStart(broker);
  const auto empty = sortedDescriptors(broker);
  const std::int64_t root = entryHandleOf(broker.call(rootRequest(r)));
  const std::int64_t middle = entryHandleOf(broker.call(childRequest(root, "d")));
  const std::int64_t file = entryHandleOf(broker.call(childRequest(middle, "f")));
  EXPECT_EQ(sortedDescriptors(broker).size(), empty.size() + 3);

  EXPECT_EQ(broker.request(closeLine(root)), "{}");
  EXPECT_EQ(broker.request(closeLine(middle)), "{}");
  EXPECT_EQ(sortedDescriptors(broker).size(), empty.size() + 3);
  EXPECT_TRUE(holdsDescriptorOf(broker, r));
  EXPECT_TRUE(holdsDescriptorOf(broker, d));
  // The file is still verified through both directories and read.
  EXPECT_EQ(broker.request(R"({"type":"read","handle":)" + std::to_string(file) + "}"), R"({"bytes":"Y29udGVudA=="})");
  // A directory handle closed meanwhile is still gone for the client.
  EXPECT_EQ(errorOf(broker.call(handleRequest("list", middle))), "invalid");

  EXPECT_EQ(broker.request(closeLine(file)), "{}");
  EXPECT_EQ(sortedDescriptors(broker), empty);
  EXPECT_EQ(broker.finish(), 0);
}

// Each request below fails, several of them after opening something (a hard-linked file is opened before
// its link count is seen; a mount point before its device is; a replaced root is re-opened before it is
// compared). None may leave a descriptor or use up a handle number.
TEST(Handles, FailedRequestsLeaveNoDescriptorBehind) {
  TempTree tree;
  tree.dir("d");
  tree.file("file", "x");
  tree.file("linked", "x");
  tree.hardlink("linked", "linked-again");
  tree.symlink("d", "link");
  tree.fifo("fifo");
  const std::string big = tree.file("big");
  ASSERT_EQ(::truncate(big.c_str(), 20971521), 0);  // sparse: the size is what counts
  const std::string changing = tree.file("changing", "x");
  tree.dir("gone");
  tree.dir("replaced");
  const bool mounted = tree.mountTmpfs("mnt");

  BrokerProcess broker;
  const std::int64_t root = entryHandleOf(broker.call(rootRequest(tree.root())));
  const std::int64_t file = entryHandleOf(broker.call(childRequest(root, "file")));
  const std::int64_t bigFile = entryHandleOf(broker.call(childRequest(root, "big")));
  const std::int64_t changed = entryHandleOf(broker.call(childRequest(root, "changing")));
  const std::int64_t gone = entryHandleOf(broker.call(rootRequest(tree.path("gone"))));
  const std::int64_t replaced = entryHandleOf(broker.call(rootRequest(tree.path("replaced"))));
  waitForClockPast(changing);
  {
    int fd = ::open(changing.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "y", 1), 1);
    ::close(fd);
  }
  ASSERT_EQ(::rename(tree.path("gone").c_str(), tree.path("gone-elsewhere").c_str()), 0);
  ASSERT_EQ(::rename(tree.path("replaced").c_str(), tree.path("replaced-old").c_str()), 0);
  tree.dir("replaced");

  struct Row {
    std::string line;
    const char* error;
  };
  auto json = [](const object& request) { return boost::json::serialize(request); };
  std::vector<Row> rows = {
      {json(rootRequest(tree.path("missing"))), "unavailable"},
      {json(rootRequest(tree.path("link"))), "unsupported"},
      {json(rootRequest(tree.path("link/"))), "unavailable"},
      {json(rootRequest(tree.path("fifo"))), "unsupported"},
      {json(rootRequest(tree.path("linked"))), "unsupported"},
      {json(rootRequest(tree.path("file/"))), "unavailable"},
      {json(rootRequest("/" + std::string(1023, 'x'))), "invalid"},
      {json(childRequest(root, "missing")), "unavailable"},
      {json(childRequest(root, "link")), "unsupported"},
      {json(childRequest(root, "fifo")), "unsupported"},
      {json(childRequest(root, "linked")), "unsupported"},
      {json(childRequest(root, "..")), "invalid"},
      {json(childRequest(file, "x")), "invalid"},
      {json(handleRequest("read", root)), "limit"},
      {json(handleRequest("read", bigFile)), "limit"},
      {json(handleRequest("read", changed)), "changed"},
      {json(childRequest(changed, "x")), "changed"},
      {json(handleRequest("list", gone)), "changed"},
      {json(childRequest(gone, "x")), "changed"},
      {json(handleRequest("list", replaced)), "changed"},
      {json(handleRequest("read", replaced)), "changed"},
      {json(handleRequest("write", root)), "unsupported"},
      {json(handleRequest("read", 999)), "invalid"},
      {json(handleRequest("close", 999)), "invalid"},
      {R"({"type":"child","handle":1,"name":"d")", "invalid"},
  };
  if (mounted) rows.push_back({json(childRequest(root, "mnt")), "unsupported"});

  const auto before = sortedDescriptors(broker);
  for (const Row& row : rows) {
    EXPECT_EQ(errorOf(boost::json::parse(broker.request(row.line)).as_object()), row.error) << row.line;
    EXPECT_EQ(sortedDescriptors(broker), before) << row.line;
  }
  EXPECT_EQ(entryHandleOf(broker.call(childRequest(root, "d"))), replaced + 1);
  EXPECT_EQ(broker.finish(), 0);
}

}  // namespace
}  // namespace filebroker::testing
