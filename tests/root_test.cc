// The "root" request: which paths are accepted, what they are called, and how every other path is
// refused.
#include "tests/support/broker_process.h"
#include "tests/support/privilege.h"
#include "tests/support/temp_tree.h"

#include <boost/json/serialize.hpp>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

using boost::json::object;

/// The "entry" of a reply as "handle kind name", or the whole reply when it is something else.
std::string description(const object& reply) {
  const auto* entry = reply.if_contains("entry");
  if (!entry || !entry->is_object() || entry->as_object().size() != 3) return boost::json::serialize(reply);
  const object& fields = entry->as_object();
  return std::to_string(fields.at("handle").as_int64()) + " " + std::string(fields.at("kind").as_string()) + " " +
         std::string(fields.at("name").as_string());
}

TEST(Root, SlashIsTheFirstHandleAndIsCalledSlash) {
  BrokerProcess broker;
  EXPECT_EQ(description(broker.call(rootRequest("/"))), "1 directory /");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Root, DescribesDirectoriesAndFilesByTheirLastComponent) {
  TempTree tree;
  const std::string reports = tree.dir("reports");
  const std::string file = tree.file("reports/q1.txt", "x");
  BrokerProcess broker;
  EXPECT_EQ(description(broker.call(rootRequest(reports))), "1 directory reports");
  // One trailing "/" names the same directory and is kept in the path that later checks re-open.
  const object slashed = broker.call(rootRequest(reports + "/"));
  EXPECT_EQ(description(slashed), "2 directory reports");
  // The listing registers q1.txt as handle 3.
  EXPECT_EQ(namesOf(broker.call(handleRequest("list", entryHandleOf(slashed)))), std::vector<std::string>{"q1.txt"});
  EXPECT_EQ(description(broker.call(rootRequest(file))), "4 file q1.txt");
  EXPECT_EQ(broker.finish(), 0);
}

/// A path below the tree's root that is exactly `bytes` long, made of two-byte characters (plus one
/// ASCII letter where the count is odd), so it has far fewer characters than bytes. Every directory on
/// it is created.
std::string existingPathOfBytes(TempTree& tree, std::size_t bytes) {
  std::string relative;
  std::size_t remaining = bytes - tree.root().size();
  while (remaining > 0) {
    std::size_t chunk = remaining >= 203 ? 201 : remaining;  // never leave a lone "/" behind
    std::string name(chunk % 2 == 0 ? "x" : "");
    while (name.size() < chunk - 1) name += "\u00e9";
    relative += (relative.empty() ? "" : "/") + name;
    tree.dir(relative);
    remaining -= chunk;
  }
  return tree.path(relative);
}

TEST(Root, PathLengthIsCountedInBytes) {
  TempTree tree;
  const std::string longest = existingPathOfBytes(tree, 1023);
  ASSERT_EQ(longest.size(), 1023u);
  BrokerProcess broker;
  EXPECT_EQ(errorOf(broker.call(rootRequest(longest))), "");
  // The same directory named with one byte more: about 530 characters, but 1024 bytes.
  EXPECT_EQ(errorOf(broker.call(rootRequest(longest + "/"))), "invalid");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Root, MalformedRequestsAreInvalid) {
  TempTree tree;
  const std::string good = tree.dir("d");
  const object rows[] = {
      {{"type", "root"}, {"access", "read"}, {"path", "tmp/relative"}},
      {{"type", "root"}, {"access", "read"}, {"path", ""}},
      {{"type", "root"}, {"access", "read"}, {"path", std::string("\0", 1) + good}},
      {{"type", "root"}, {"access", "read"}, {"path", good + std::string("\0", 1)}},
      {{"type", "root"}, {"access", "read"}, {"path", tree.root() + std::string("\0/d", 3)}},
      {{"type", "root"}, {"access", "read"}, {"path", 5}},
      {{"type", "root"}, {"access", "read"}, {"path", nullptr}},
      {{"type", "root"}, {"access", "read"}},
      {{"type", "root"}, {"access", "write"}, {"path", good}},
      {{"type", "root"}, {"access", "Read"}, {"path", good}},
      {{"type", "root"}, {"access", "READ"}, {"path", good}},
      {{"type", "root"}, {"access", ""}, {"path", good}},
      {{"type", "root"}, {"access", 1}, {"path", good}},
      {{"type", "root"}, {"access", true}, {"path", good}},
      {{"type", "root"}, {"access", nullptr}, {"path", good}},
      {{"type", "root"}, {"path", good}},
  };
  BrokerProcess broker;
  for (const object& request : rows) {
    EXPECT_EQ(errorOf(broker.call(request)), "invalid") << boost::json::serialize(request);
  }
  // None of them used up a handle number.
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(good))), 1);
  EXPECT_EQ(broker.finish(), 0);
}

// Paths the broker cannot reach without following a link, or at all.
TEST(Root, UnreachablePathsAreUnavailable) {
  TempTree tree;
  tree.dir("real");
  tree.dir("real/sub");
  tree.file("real/file", "x");
  tree.symlink("real", "link");
  tree.symlink("missing", "dangling");
  const std::string rows[] = {
      tree.path("missing"),
      tree.path("real/missing"),
      tree.path("real/file/x"),
      tree.path("real/file/"),
      tree.path("link/sub"),
      tree.path("link/file"),
      tree.path("link/"),
      tree.path("dangling/x"),
  };
  BrokerProcess broker;
  for (const std::string& path : rows) EXPECT_EQ(errorOf(broker.call(rootRequest(path))), "unavailable") << path;
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Root, UnreadablePathsAreUnavailable) {
  TempTree tree;
  tree.dir("closed", 0);
  tree.dir("shut", 0700);
  tree.file("shut/inside", "x");
  tree.file("secret", "x", 0);
  BrokerProcess broker(asNobody());
  for (const char* path : {"closed", "shut/inside", "secret"}) {
    EXPECT_EQ(errorOf(broker.call(rootRequest(tree.path(path)))), "unavailable") << path;
  }
  EXPECT_EQ(broker.finish(), 0);
}

// Links are examined, not followed; FIFOs, sockets and devices are never opened, so none of them can
// make the broker wait.
TEST(Root, ObjectsOtherThanDirectoriesAndFilesAreUnsupported) {
  TempTree tree;
  tree.dir("dir");
  tree.file("file", "x");
  tree.symlink("file", "to-file");
  tree.symlink("dir", "to-dir");
  tree.symlink("missing", "dangling");
  tree.symlink("loop", "loop");
  tree.fifo("fifo");
  tree.socket("socket");
  ASSERT_EQ(::mknod(tree.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const std::string rows[] = {
      tree.path("to-file"), tree.path("to-dir"), tree.path("dangling"), tree.path("loop"), tree.path("fifo"),
      tree.path("socket"),  tree.path("null"),   "/dev/null",
  };
  BrokerProcess broker;
  for (const std::string& path : rows) EXPECT_EQ(errorOf(broker.call(rootRequest(path))), "unsupported") << path;
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(tree.path("dir")))), 1);
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Root, HardLinkedFileIsRefusedUntilItHasOneLink) {
  TempTree tree;
  const std::string file = tree.file("file", "x");
  const std::string other = tree.hardlink("file", "other");
  BrokerProcess broker;
  EXPECT_EQ(errorOf(broker.call(rootRequest(file))), "unsupported");
  EXPECT_EQ(errorOf(broker.call(rootRequest(other))), "unsupported");
  ASSERT_EQ(::unlink(other.c_str()), 0);
  EXPECT_EQ(description(broker.call(rootRequest(file))), "1 file file");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Root, SamePathTwiceGivesTwoHandlesWithADescriptorEach) {
  TempTree tree;
  const std::string dir = tree.dir("d");
  BrokerProcess broker;
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(dir))), 1);
  const std::size_t before = broker.descriptorCount() - 1;
  EXPECT_EQ(entryHandleOf(broker.call(rootRequest(dir))), 2);
  EXPECT_EQ(broker.descriptorCount(), before + 2);
  EXPECT_EQ(broker.finish(), 0);
}

// Unlike a child, a root may lie on any file system that stores data: a tmpfs lives in memory but holds
// what was written to it, as a disk does.
TEST(Root, MayLieOnAnotherFileSystem) {
  TempTree tree;
  if (!tree.mountTmpfs("mnt")) FILEBROKER_SKIP_WITHOUT_PRIVILEGE("this process may not mount a tmpfs");
  tree.file("mnt/file", "x");
  BrokerProcess broker;
  EXPECT_EQ(description(broker.call(rootRequest(tree.path("mnt")))), "1 directory mnt");
  EXPECT_EQ(description(broker.call(rootRequest(tree.path("mnt/file")))), "2 file file");
  EXPECT_EQ(bytesOf(broker.call(handleRequest("read", 2))), "x");
  EXPECT_EQ(namesOf(broker.call(handleRequest("list", 1))), std::vector<std::string>{"file"});
  EXPECT_EQ(broker.finish(), 0);
}

// The kernel's windows announce sizes their content does not have (0 for /proc, 4096 for /sys), so what
// a read returned was "" or "changed"; and /proc/PID is the broker's own environment and memory map.
TEST(Root, KernelFileSystemsAreUnsupported) {
  TempTree tree;
  const std::string file = tree.file("file", "stored");
  BrokerProcess broker;
  const std::string self = "/proc/" + std::to_string(broker.pid());
  const std::string rows[] = {
      "/proc", "/proc/version", "/proc/cpuinfo", "/proc/self", self, self + "/environ", self + "/maps",
      "/sys", "/sys/kernel", "/sys/kernel/address_bits", "/dev/pts",
  };
  int tried = 0;
  for (const std::string& path : rows) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;  // not mounted here
    ++tried;
    EXPECT_EQ(errorOf(broker.call(rootRequest(path))), "unsupported") << path;
  }
  ASSERT_GE(tried, 5) << "this system shows neither /proc nor /sys";
  // None of them used up a handle; a file on a disk is still served.
  const std::int64_t handle = entryHandleOf(broker.call(rootRequest(file)));
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(bytesOf(broker.call(handleRequest("read", handle))), "stored");
  EXPECT_EQ(broker.finish(), 0);
}

// A sandbox that hides the file system's kind must not make /proc servable, nor anything else that
// might be a kernel window: nothing on an anonymous device (a tmpfs) is served then.
TEST(Root, AFileSystemOfUnknownKindIsUnavailable) {
  TempTree tree;
  const bool mounted = tree.mountTmpfs("mnt");
  BrokerOptions options;
  options.refusedCalls = {{SYS_fstatfs, ENOSYS}};
  BrokerProcess broker(options);
  EXPECT_EQ(errorOf(broker.call(rootRequest("/proc/version"))), "unavailable");
  if (mounted) {
    EXPECT_EQ(errorOf(broker.call(rootRequest(tree.path("mnt")))), "unavailable");
  }
  EXPECT_EQ(broker.finish(), 0);
}

}  // namespace
}  // namespace filebroker::testing
