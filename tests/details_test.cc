// "details": true on "root", "child", "list" and "search": size, mode and modification time of every
// object described, the path of each search hit below the searched directory, and the count of names a
// listing or search left out. Without it, every reply keeps exactly the members it always had.

#include "tests/support/broker_process.h"
#include "tests/support/temp_tree.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

namespace json = boost::json;

std::set<std::string> keysOf(const json::object& object) {
  std::set<std::string> keys;
  for (const auto& member : object) keys.emplace(member.key());
  return keys;
}

/// Sets a modification time with nanoseconds that no coarser clock would keep.
void setModified(const std::string& path, time_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat " + path);
}

json::object withMember(json::object request, std::string_view key, json::value value) {
  request[key] = std::move(value);
  return request;
}

json::object detailed(json::object request) { return withMember(std::move(request), "details", true); }

/// The descriptions in a reply: its "entry", or each of its "entries".
std::vector<json::object> descriptionsOf(const json::object& reply) {
  if (const auto* entry = reply.if_contains("entry")) return {entry->as_object()};
  std::vector<json::object> found;
  for (const auto& value : reply.at("entries").as_array()) found.push_back(value.as_object());
  return found;
}

class Details : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tree.dir("d", 0750);
    tree.dir("d/sub", 0700);
    file = tree.file("d/sub/notes.txt", "hello", 0640);
    tree.file("d/run.sh", "#!/bin/sh\n", 04755);
    ASSERT_EQ(::chmod(tree.path("d/run.sh").c_str(), 04755), 0);
    setModified(file, 1'234'567'890, 123'456'789);
    setModified(tree.path("d/run.sh"), -1, 500'000'000);  // half a second before the epoch
    setModified(tree.path("d/sub"), 1'700'000'000, 1);
    setModified(dir, 1'600'000'000, 999'999'999);
  }

  TempTree tree;
  BrokerProcess broker;
  std::string dir;
  std::string file;
};

TEST_F(Details, EachOperationDescribesSizeModeAndModificationTime) {
  struct Expected {
    std::int64_t mode;
    std::int64_t modified;
    std::optional<std::int64_t> size;  // directories have none
  };
  const std::map<std::string, Expected> byName{
      {"d", {0750, 1'600'000'000'999'999'999, std::nullopt}},
      {"sub", {0700, 1'700'000'000'000'000'001, std::nullopt}},
      {"notes.txt", {0640, 1'234'567'890'123'456'789, 5}},
      {"run.sh", {04755, -500'000'000, 10}},
  };
  const std::int64_t root = handleOf(broker.call(rootRequest(dir)));
  const std::int64_t sub = handleOf(broker.call(childRequest(root, "sub")));
  struct Case {
    const char* what;
    json::object request;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"root of a directory", rootRequest(dir), {"d"}},
      {"root of a file", rootRequest(file), {"notes.txt"}},
      {"child directory", childRequest(root, "sub"), {"sub"}},
      {"child file", childRequest(sub, "notes.txt"), {"notes.txt"}},
      {"list", handleRequest("list", root), {"sub", "run.sh"}},
      {"search", searchRequest(root, "s"), {"sub", "notes.txt", "run.sh"}},
  };
  for (const Case& c : cases) {
    const json::object reply = broker.call(detailed(c.request));
    std::set<std::string> seen;
    for (const json::object& description : descriptionsOf(reply)) {
      const std::string name(description.at("name").as_string());
      seen.insert(name);
      const Expected& expected = byName.at(name);
      EXPECT_EQ(description.at("mode").as_int64(), expected.mode) << c.what << ": " << name;
      EXPECT_EQ(description.at("modified").as_int64(), expected.modified) << c.what << ": " << name;
      if (expected.size) {
        EXPECT_EQ(description.at("size").as_int64(), *expected.size) << c.what << ": " << name;
      } else {
        EXPECT_FALSE(description.contains("size")) << c.what << ": " << name;
      }
    }
    EXPECT_EQ(seen, c.names) << c.what << ": " << json::serialize(reply);
  }
}

TEST_F(Details, WithoutThemRepliesKeepTheirMembers) {
  const std::int64_t root = handleOf(broker.call(rootRequest(dir)));
  const std::set<std::string> description{"handle", "kind", "name"};
  struct Case {
    const char* what;
    json::object request;
    std::set<std::string> replyKeys;
  };
  const Case cases[] = {
      {"root", rootRequest(dir), {"entry"}},
      {"child", childRequest(root, "sub"), {"entry"}},
      {"list", handleRequest("list", root), {"entries", "truncated"}},
      {"search", searchRequest(root, "s"), {"entries", "truncated"}},
      // A search is never paged: its "cursor" is a member it does not name.
      {"search with a cursor", withMember(searchRequest(root, "s"), "cursor", 12345), {"entries", "truncated"}},
  };
  for (const Case& c : cases) {
    for (const json::object& request : {c.request, withMember(c.request, "details", false)}) {
      const json::object reply = broker.call(request);
      EXPECT_EQ(keysOf(reply), c.replyKeys) << c.what << ": " << json::serialize(reply);
      for (const json::object& entry : descriptionsOf(reply)) {
        EXPECT_EQ(keysOf(entry), description) << c.what << ": " << json::serialize(reply);
      }
    }
  }
}

TEST_F(Details, ThatAreNotABooleanAreInvalid) {
  const std::int64_t root = handleOf(broker.call(rootRequest(dir)));
  const json::object requests[] = {rootRequest(dir), childRequest(root, "sub"), handleRequest("list", root),
                                   searchRequest(root, "s")};
  const json::value mistyped[] = {1, 0, "true", nullptr, json::array{true}, json::object{}};
  for (const json::object& request : requests) {
    for (const json::value& value : mistyped) {
      EXPECT_EQ(errorOf(broker.call(withMember(request, "details", value))), "invalid")
          << json::serialize(request) << " with " << json::serialize(value);
    }
  }
  // Nothing was registered on the way: the next handle is the one after the root.
  EXPECT_EQ(handleOf(broker.call(childRequest(root, "sub"))), root + 1);
}

TEST(DetailsPath, TellsSameNamedSearchHitsApart) {
  TempTree tree;
  tree.dir("d");
  tree.file("d/report");
  tree.dir("d/a");
  tree.file("d/a/report");
  tree.dir("d/b");
  tree.dir("d/b/report");
  tree.file("d/b/report/report");
  BrokerProcess broker;
  const std::int64_t root = handleOf(broker.call(rootRequest(tree.path("d"))));
  const std::int64_t b = handleOf(broker.call(childRequest(root, "b")));
  struct Case {
    std::int64_t handle;
    std::multiset<std::string> paths;
  };
  for (const Case& c : {Case{root, {"report", "a/report", "b/report", "b/report/report"}},
                        Case{b, {"report", "report/report"}}}) {
    const json::object reply = broker.call(detailed(searchRequest(c.handle, "REPORT")));
    std::multiset<std::string> paths;
    for (const json::object& hit : descriptionsOf(reply)) {
      const std::string path(hit.at("path").as_string());
      EXPECT_EQ(path.substr(path.find_last_of('/') + 1), hit.at("name").as_string()) << "the hit's own name is last";
      paths.insert(path);
    }
    EXPECT_EQ(paths, c.paths) << json::serialize(reply);
  }
  // A listing's names are paths already: it gets none.
  for (const json::object& entry : descriptionsOf(broker.call(detailed(handleRequest("list", root))))) {
    EXPECT_FALSE(entry.contains("path")) << json::serialize(entry);
  }
}

TEST(DetailsSkipped, CountsEveryNameLeftOut) {
  TempTree tree;
  tree.dir("d");
  tree.file("d/kept");
  tree.symlink("kept", "d/link");
  tree.fifo("d/fifo");
  tree.file("d/twice");
  tree.hardlink("d/twice", "d/twice-again");  // both names are left out
  tree.file("d/not-utf8-\xff");
  tree.dir("d/sub");
  tree.symlink("/", "d/sub/deeper-link");
  BrokerProcess broker;
  const std::int64_t root = handleOf(broker.call(rootRequest(tree.path("d"))));
  struct Case {
    const char* what;
    json::object request;
    std::int64_t skipped;
  };
  const Case cases[] = {
      {"list", handleRequest("list", root), 5},
      // A search counts what it left out all the way down, whether or not the name would have matched.
      {"search matching nothing", searchRequest(root, "nothing-has-this-name"), 6},
      {"search matching everything", searchRequest(root, "e"), 6},
  };
  for (const Case& c : cases) {
    const json::object reply = broker.call(detailed(c.request));
    EXPECT_EQ(reply.at("skipped").as_int64(), c.skipped) << c.what << ": " << json::serialize(reply);
  }
  // With nothing to leave out, the count is there and zero.
  const std::int64_t sub = handleOf(broker.call(rootRequest(tree.dir("empty"))));
  EXPECT_EQ(broker.call(detailed(handleRequest("list", sub))).at("skipped").as_int64(), 0);
}

}  // namespace
}  // namespace filebroker::testing
