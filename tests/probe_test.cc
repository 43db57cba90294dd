// The staging directory probe: {"ready":true} only for a directory reached without any symbolic link,
// owned by the broker's effective user and closed to group and others; "unavailable" when there is no
// such directory to open. The probe keeps nothing: no handle, no descriptor, no memory of earlier answers.

#include "tests/support/broker_process.h"
#include "tests/support/temp_tree.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

constexpr uid_t nobody = 65534;

const boost::json::object probeRequest{{"type", "probe"}};

/// "true", "false", or the error code: one word per outcome, so tables read plainly.
std::string outcomeOf(const boost::json::object& reply) {
  if (const auto* ready = reply.if_contains("ready"); ready && ready->is_bool() && reply.size() == 1) {
    return ready->get_bool() ? "true" : "false";
  }
  if (!errorOf(reply).empty()) return errorOf(reply);
  return "unexpected reply " + boost::json::serialize(reply);
}

std::string probeOnce(BrokerOptions options) {
  BrokerProcess broker(std::move(options));
  std::string outcome = outcomeOf(broker.call(probeRequest));
  EXPECT_EQ(broker.finish(), 0);
  return outcome;
}

BrokerOptions stagingAt(std::string path) {
  BrokerOptions options;
  options.staging = std::move(path);
  return options;
}

void chownOrThrow(const std::string& path, uid_t owner) {
  if (::chown(path.c_str(), owner, owner) != 0) throw std::runtime_error("chown " + path);
}

TEST(Probe, WithoutAStagingPathIsUnavailable) {
  EXPECT_EQ(probeOnce(BrokerOptions{}), "unavailable");
  EXPECT_EQ(probeOnce(stagingAt("")), "unavailable");
}

struct StagingCase {
  std::string staging;  // relative to the tree
  std::string expected;
};

/// One tree with every kind of staging path; the broker runs as root, as this suite does.
TEST(Probe, StagingPathTable) {
  TempTree tree;
  tree.dir("private", 0700);
  for (unsigned mode : {0750u, 0705u, 0701u, 0770u, 0707u, 0755u, 0777u}) {
    char name[32];
    std::snprintf(name, sizeof name, "mode%04o", mode);
    tree.dir(name, mode);
  }
  // Only the group and other bits count: not the owner's own, nor set-id and sticky bits.
  tree.dir("sticky", 01700);
  tree.dir("setgid", 02700);
  tree.dir("ownerReadOnly", 0500);
  tree.dir("noBitsAtAll", 0000);  // root opens it anyway, and it is private
  chownOrThrow(tree.dir("others", 0700), nobody);
  tree.file("file", "", 0600);
  tree.fifo("fifo");
  tree.socket("socket");
  tree.symlink(tree.path("private"), "linkToPrivate");
  tree.symlink("private", "relativeLinkToPrivate");
  tree.symlink(tree.path("missing"), "dangling");
  tree.dir("real", 0755);
  tree.dir("real/staging", 0700);
  tree.symlink(tree.path("real"), "linkToReal");

  const std::vector<StagingCase> cases = {
      {"private", "true"},
      {"private/", "true"},
      {"private/.", "true"},
      {"real/../private", "true"},
      {"real/staging", "true"},
      {"mode0750", "false"},
      {"mode0705", "false"},
      {"mode0701", "false"},
      {"mode0770", "false"},
      {"mode0707", "false"},
      {"mode0755", "false"},
      {"mode0777", "false"},
      {"sticky", "true"},
      {"setgid", "true"},
      {"ownerReadOnly", "true"},
      {"noBitsAtAll", "true"},
      {"others", "false"},  // root may open it, but it is not root's
      {"missing", "unavailable"},
      {"private/missing", "unavailable"},
      {"file", "unavailable"},
      {"file/", "unavailable"},
      {"fifo", "unavailable"},  // must not block either
      {"socket", "unavailable"},
      // A link to a private directory is exactly what an attacker would plant to borrow its privacy.
      {"linkToPrivate", "unavailable"},
      {"linkToPrivate/", "unavailable"},
      {"relativeLinkToPrivate", "unavailable"},
      {"dangling", "unavailable"},
      {"linkToReal/staging", "unavailable"},
      {"linkToReal/../private", "unavailable"},
  };
  for (const StagingCase& c : cases) {
    EXPECT_EQ(probeOnce(stagingAt(tree.path(c.staging))), c.expected) << c.staging;
  }
}

TEST(Probe, UnprivilegedBrokerNeedsItsOwnDirectory) {
  TempTree tree;
  tree.dir("rootsPrivate", 0700);
  chownOrThrow(tree.dir("mine", 0700), nobody);
  chownOrThrow(tree.dir("mineButOpen", 0750), nobody);
  tree.dir("locked", 0700);  // root's, not searchable by nobody
  chownOrThrow(tree.dir("locked/mine", 0700), nobody);

  const std::vector<StagingCase> cases = {
      {"rootsPrivate", "unavailable"},  // cannot even be opened
      {"mine", "true"},
      {"mineButOpen", "false"},
      {"locked/mine", "unavailable"},
  };
  for (const StagingCase& c : cases) {
    BrokerOptions options = stagingAt(tree.path(c.staging));
    options.unprivileged = true;
    EXPECT_EQ(probeOnce(options), c.expected) << c.staging;
  }
}

TEST(Probe, RelativeStagingPathStartsAtTheWorkingDirectory) {
  TempTree tree;
  tree.dir("private", 0700);
  tree.dir("open", 0755);
  tree.symlink("private", "link");
  const std::vector<StagingCase> cases = {
      {"private", "true"},
      {"./private", "true"},
      {"open/../private", "true"},
      {"open", "false"},
      {"link", "unavailable"},
      {"missing", "unavailable"},
  };
  for (const StagingCase& c : cases) {
    BrokerOptions options = stagingAt(c.staging);
    options.workingDirectory = tree.root();
    EXPECT_EQ(probeOnce(options), c.expected) << c.staging;
  }
}

/// The kernel will not resolve a path longer than PATH_MAX, so neither may the walk that stands in for
/// openat2: the answer must not depend on which of the two the system offers.
TEST(Probe, StagingPathLongerThanPathMaxIsUnavailable) {
  TempTree tree;
  tree.chain("deep", 500, "abcdefgh");
  std::string staging = tree.path("deep");
  for (int i = 0; i < 500; ++i) staging += "/abcdefgh";
  ASSERT_GT(staging.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(probeOnce(stagingAt(staging)), "unavailable");
}

TEST(Probe, LooksAfreshEveryTime) {
  TempTree tree;
  const std::string staging = tree.dir("staging", 0700);
  BrokerProcess broker(stagingAt(staging));
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "true");
  ASSERT_EQ(::chmod(staging.c_str(), 0750), 0);
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "false");
  ASSERT_EQ(::chmod(staging.c_str(), 0700), 0);
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "true");
  ASSERT_EQ(::rename(staging.c_str(), tree.path("moved").c_str()), 0);
  tree.symlink(tree.path("moved"), "staging");
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "unavailable");
  ASSERT_EQ(::unlink(staging.c_str()), 0);
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "unavailable");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Probe, AnswersWithAFullHandleTable) {
  TempTree tree;
  BrokerProcess broker(stagingAt(tree.dir("staging", 0700)));
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(errorOf(broker.call(rootRequest(tree.root()))), "") << "handle " << i + 1;
  ASSERT_EQ(errorOf(broker.call(rootRequest(tree.root()))), "limit");
  EXPECT_EQ(outcomeOf(broker.call(probeRequest)), "true");
  EXPECT_EQ(broker.finish(), 0);
}

/// Every path through the probe, the failing ones included, closes what it opened and registers nothing.
TEST(Probe, LeavesNoDescriptorAndNoHandleBehind) {
  TempTree tree;
  tree.dir("private", 0700);
  tree.dir("open", 0755);
  tree.file("file");
  tree.dir("real", 0755);
  tree.dir("real/staging", 0700);
  tree.symlink(tree.path("real"), "linkToReal");
  for (const std::string staging : {"private", "open", "file", "missing", "real/staging/missing", "linkToReal/staging"}) {
    SCOPED_TRACE(staging);
    BrokerProcess broker(stagingAt(tree.path(staging)));
    const std::string first = outcomeOf(broker.call(probeRequest));
    std::vector<std::string> before = broker.openDescriptors();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(outcomeOf(broker.call(probeRequest)), first);
    std::vector<std::string> after = broker.openDescriptors();
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    // No handle was given out: the first one is still 1.
    EXPECT_EQ(entryHandleOf(broker.call(rootRequest(tree.root()))), 1);
    EXPECT_EQ(broker.finish(), 0);
  }
}

}  // namespace
}  // namespace filebroker::testing
