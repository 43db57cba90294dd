// The "read" request: whole files, base64 on the wire, bounded by the document size limit.
#include "tests/support/broker_process.h"
#include "tests/support/file_clock.h"
#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace filebroker::testing {
namespace {

constexpr std::size_t maxDocument = 20971520;

/// Reads the handle: the decoded content, or the error code prefixed with "error:".
std::string readWhole(BrokerProcess& broker, std::int64_t handle) {
  const auto reply = broker.call(handleRequest("read", handle));
  if (!errorOf(reply).empty()) return "error:" + errorOf(reply);
  return bytesOf(reply);
}

TEST(Read, EmptyFileGivesEmptyBytes) {
  TempTree tree;
  const std::string file = tree.file("empty");
  BrokerProcess broker;
  const std::int64_t handle = handleOf(broker.call(rootRequest(file)));
  EXPECT_EQ(broker.request(R"({"type":"read","handle":)" + std::to_string(handle) + "}"), R"({"bytes":""})");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Read, ContentComesBackExactlyAndTheSameEachTime) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::string contents[] = {
      "a", "ab", "abc", "abcd",  // every padding length
      "line one\nline two\r\n\t\u00e9\u4e2d",
      binary + binary.substr(0, 100) + std::string(3, '\0'),
  };
  TempTree tree;
  BrokerProcess broker;
  const std::int64_t dir = handleOf(broker.call(rootRequest(tree.root())));
  int index = 0;
  for (const std::string& content : contents) {
    const std::string name = std::string("f") + std::to_string(index++);
    tree.file(name, content);
    const std::int64_t handle = handleOf(broker.call(childRequest(dir, name)));
    EXPECT_EQ(readWhole(broker, handle), content) << name;
    // Every read starts at the beginning: a second read is not the empty remainder of the first.
    EXPECT_EQ(readWhole(broker, handle), content) << name << ", read again";
  }
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Read, FileOfTheLimitIsReadWholeAndOneByteMoreIsLimit) {
  std::string content(maxDocument, '\0');
  for (std::size_t i = 0; i < content.size(); i += 4093) content[i] = static_cast<char>(i / 4093);
  content.back() = 'z';
  TempTree tree;
  const std::string exact = tree.file("exact", content);
  content.push_back('!');
  const std::string over = tree.file("over", content);
  content.pop_back();
  BrokerProcess broker;
  const std::string whole = readWhole(broker, handleOf(broker.call(rootRequest(exact))));
  EXPECT_EQ(whole.size(), maxDocument);
  EXPECT_TRUE(whole == content) << "20 MiB document differs";
  const std::int64_t tooBig = handleOf(broker.call(rootRequest(over)));
  EXPECT_EQ(readWhole(broker, tooBig), "error:limit");
  // Refusing it took nothing away: the handle is still there and still refused the same way.
  EXPECT_EQ(readWhole(broker, tooBig), "error:limit");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Read, DirectoryIsLimit) {
  TempTree tree;
  tree.dir("sub");
  BrokerProcess broker;
  const std::int64_t root = handleOf(broker.call(rootRequest(tree.root())));
  EXPECT_EQ(readWhole(broker, root), "error:limit");
  EXPECT_EQ(readWhole(broker, handleOf(broker.call(childRequest(root, "sub")))), "error:limit");
  EXPECT_EQ(broker.finish(), 0);
}

TEST(Read, FileChangedSinceOpeningIsChangedAndStaysRegistered) {
  TempTree tree;
  const std::string file = tree.file("f", "before");
  BrokerProcess broker;
  const std::int64_t handle = handleOf(broker.call(rootRequest(file)));
  ASSERT_EQ(readWhole(broker, handle), "before");
  waitForClockPast(file);
  tree.file("f", "after!");  // same size, rewritten in place
  EXPECT_EQ(readWhole(broker, handle), "error:changed");
  // Opening it again gives the new content.
  EXPECT_EQ(readWhole(broker, handleOf(broker.call(rootRequest(file)))), "after!");
  EXPECT_EQ(broker.request(R"({"type":"close","handle":)" + std::to_string(handle) + "}"), "{}");
  EXPECT_EQ(broker.finish(), 0);
}

// Without /proc the file cannot be watched by its descriptor: reads keep every other check and still
// answer as before, through a root path and through a member name.
TEST(Read, WithoutProcFilesAreStillRead) {
#if defined(FILEBROKER_SANITIZED)
  GTEST_SKIP() << "the sanitizers' runtime reads its options from /proc and needs it to check for leaks";
#endif
  TempTree tree;
  const std::string file = tree.file("doc", "content");
  BrokerOptions options;
  options.wrapper = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                     "umount -l /proc && exec \"$0\" \"$@\""};
  BrokerProcess broker(options);
  const std::int64_t asRoot = handleOf(broker.call(rootRequest(file)));
  const std::int64_t dir = handleOf(broker.call(rootRequest(tree.root())));
  const std::int64_t asChild = handleOf(broker.call(childRequest(dir, "doc")));
  EXPECT_EQ(readWhole(broker, asRoot), "content");
  EXPECT_EQ(readWhole(broker, asChild), "content");
  EXPECT_EQ(broker.finish(), 0);
}

// A read proves that the file's name is its only one after waiting for its directory's updates, which
// it reads for that. A root file whose directory the broker may search but not read cannot be vouched
// for and is "changed"; a member is read through its parent's own descriptor, opened when it was readable.
TEST(Read, RootFileInADirectoryTheBrokerMayNotReadIsChanged) {
  TempTree tree;
  tree.dir("searchable", 0755);
  tree.file("searchable/doc", "content");
  BrokerProcess broker(asNobody());
  const std::int64_t asRoot = handleOf(broker.call(rootRequest(tree.path("searchable/doc"))));
  const std::int64_t top = handleOf(broker.call(rootRequest(tree.root())));
  const std::int64_t dir = handleOf(broker.call(childRequest(top, "searchable")));
  const std::int64_t asChild = handleOf(broker.call(childRequest(dir, "doc")));
  EXPECT_EQ(readWhole(broker, asRoot), "content");
  ASSERT_EQ(::chmod(tree.path("searchable").c_str(), 0711), 0);
  EXPECT_EQ(readWhole(broker, asRoot), "error:changed");
  EXPECT_EQ(readWhole(broker, asChild), "content");
  EXPECT_EQ(broker.finish(), 0);
}

// A kernel without inotify: reads keep every other check and answer as before. A sandbox that refuses
// inotify is not taken for such a kernel: the read is refused rather than quietly weakened.
TEST(Read, WithoutInotifyFilesAreReadAndARefusedWatchIsUnavailable) {
  TempTree tree;
  const std::string file = tree.file("doc", "content");
  struct Row {
    int error;
    std::string expected;
  };
  for (const Row& row : {Row{ENOSYS, "content"}, Row{EPERM, "error:unavailable"}}) {
    BrokerOptions options;
    options.refusedCalls = {{SYS_inotify_init1, row.error}};
    BrokerProcess broker(options);
    const std::int64_t dir = handleOf(broker.call(rootRequest(tree.root())));
    EXPECT_EQ(readWhole(broker, handleOf(broker.call(childRequest(dir, "doc")))), row.expected) << row.error;
    EXPECT_EQ(readWhole(broker, handleOf(broker.call(rootRequest(file)))), row.expected) << row.error;
    EXPECT_EQ(broker.finish(), 0);
  }
}

}  // namespace
}  // namespace filebroker::testing
