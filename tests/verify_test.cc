// Every request re-verifies its entry: the descriptor must show the object unchanged, and the object
// must still be reachable by its root path and names without a symbolic link. These tests change the
// tree under an open handle and check what the next request on that handle says.
#include "tests/support/broker_process.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/file_clock.h"
#include "tests/support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace filebroker::testing {
namespace {

const std::string ok;  // errorOf() of a reply that is not an error

std::string outcome(BrokerProcess& broker, std::string_view type, std::int64_t handle) {
  return errorOf(broker.call(handleRequest(type, handle)));
}

void must(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what);
}

void appendTo(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  must(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "append");
  ::close(fd);
}

void overwriteAt0(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  must(fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pwrite");
  ::close(fd);
}

// A regular file is refused after anything that moves its size, link count, modification time or
// status-change time, whether it was opened as a root or as a member of a directory.
TEST(Verify, RegularFileIsChangedAfterEveryKindOfModification) {
  struct Mutation {
    const char* what;
    std::function<void(TempTree&, const std::string&)> apply;
  };
  const Mutation mutations[] = {
      {"append", [](TempTree&, const std::string& f) { appendTo(f, "!"); }},
      {"truncate", [](TempTree&, const std::string& f) { must(::truncate(f.c_str(), 2) == 0, "truncate"); }},
      {"same-size rewrite", [](TempTree&, const std::string& f) { overwriteAt0(f, "HELLO"); }},
      {"touch", [](TempTree&, const std::string& f) { must(::utimensat(AT_FDCWD, f.c_str(), nullptr, 0) == 0, "touch"); }},
      {"mtime set to the past",
       [](TempTree&, const std::string& f) {
         const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
         must(::utimensat(AT_FDCWD, f.c_str(), past, 0) == 0, "utimensat");
       }},
      {"chmod", [](TempTree&, const std::string& f) { must(::chmod(f.c_str(), 0600) == 0, "chmod"); }},
      {"chown", [](TempTree&, const std::string& f) { must(::chown(f.c_str(), 65534, 65534) == 0, "chown"); }},
      {"second hard link", [](TempTree& t, const std::string&) { t.hardlink("r/f", "r/g"); }},
      {"hard link added and removed again",
       [](TempTree& t, const std::string&) { must(::unlink(t.hardlink("r/f", "r/g").c_str()) == 0, "unlink"); }},
      {"unlink", [](TempTree&, const std::string& f) { must(::unlink(f.c_str()) == 0, "unlink"); }},
      {"moved away", [](TempTree& t, const std::string& f) { must(::rename(f.c_str(), t.path("g").c_str()) == 0, "rename"); }},
      {"replaced by a new file with the same content",
       [](TempTree& t, const std::string& f) {
         must(::rename(t.file("r/new", "hello").c_str(), f.c_str()) == 0, "rename");
       }},
      // Re-opening the root path must not wait on whatever now sits there.
      {"replaced by a FIFO",
       [](TempTree& t, const std::string& f) { must(::rename(t.fifo("r/pipe").c_str(), f.c_str()) == 0, "rename"); }},
      {"replaced by a symbolic link to a copy",
       [](TempTree& t, const std::string& f) {
         t.file("r/copy", "hello");
         must(::rename(t.symlink("copy", "r/link").c_str(), f.c_str()) == 0, "rename");
       }},
  };
  for (const Mutation& mutation : mutations) {
    SCOPED_TRACE(mutation.what);
    TempTree tree;
    tree.dir("r");
    const std::string f = tree.file("r/f", "hello");
    BrokerProcess broker;
    const std::int64_t asRoot = entryHandleOf(broker.call(rootRequest(f)));
    const std::int64_t dir = entryHandleOf(broker.call(rootRequest(tree.path("r"))));
    const std::int64_t asChild = entryHandleOf(broker.call(childRequest(dir, "f")));
    ASSERT_EQ(outcome(broker, "read", asRoot), ok);
    ASSERT_EQ(outcome(broker, "read", asChild), ok);

    waitForClockPast(f);
    mutation.apply(tree, f);
    EXPECT_EQ(outcome(broker, "read", asRoot), "changed");
    EXPECT_EQ(outcome(broker, "read", asChild), "changed");
    EXPECT_EQ(outcome(broker, "list", dir), ok) << "the directory holding the file is still the same";
    EXPECT_EQ(broker.finish(), 0);
  }
}

// A directory is compared on identity only, and every entry below a root is checked name by name from
// the root down. Fixture: top/a/b/c directories and top/a/b/f; A is the root "top/a", B and C its
// descendants, F the file in B. Each row changes the tree and gives the outcome for A, B, C and F.
TEST(Verify, DirectoryChainsFollowTheirNamesFromTheRoot) {
  struct Row {
    const char* what;
    std::function<void(TempTree&)> apply;
    std::string a, b, c, f;
  };
  auto moveTo = [](TempTree& t, const char* from, const char* to) {
    must(::rename(t.path(from).c_str(), t.path(to).c_str()) == 0, std::string("rename ") + from);
  };
  const Row rows[] = {
      {"members come and go",
       [](TempTree& t) {
         t.file("top/a/new", "x");
         t.dir("top/a/b/c/inner");
         must(::rename(t.path("top/a/new").c_str(), t.path("top/a/b/c/new").c_str()) == 0, "rename");
         must(::unlink(t.path("top/a/b/c/new").c_str()) == 0, "unlink");
         must(::rmdir(t.path("top/a/b/c/inner").c_str()) == 0, "rmdir");
         t.file("top/a/b/other", "y");
       },
       ok, ok, ok, ok},
      {"permissions of the directories changed",
       [](TempTree& t) {
         for (const char* d : {"top/a", "top/a/b", "top/a/b/c"}) must(::chmod(t.path(d).c_str(), 0700) == 0, "chmod");
       },
       ok, ok, ok, ok},
      {"middle directory moved away", [&](TempTree& t) { moveTo(t, "top/a/b", "top/a/b2"); }, ok, "changed", "changed", "changed"},
      {"middle directory moved to another parent", [&](TempTree& t) { moveTo(t, "top/a/b", "top/b"); }, ok, "changed", "changed", "changed"},
      {"middle directory moved away and back",
       [&](TempTree& t) {
         moveTo(t, "top/a/b", "top/a/b2");
         moveTo(t, "top/a/b2", "top/a/b");
       },
       ok, ok, ok, ok},
      {"middle name replaced by a symbolic link to the same directory",
       [&](TempTree& t) {
         moveTo(t, "top/a/b", "top/a/b2");
         t.symlink("b2", "top/a/b");
       },
       ok, "changed", "changed", "changed"},
      {"deepest name replaced by a new directory",
       [&](TempTree& t) {
         moveTo(t, "top/a/b/c", "top/a/b/c2");
         t.dir("top/a/b/c");
       },
       ok, ok, "changed", ok},
      {"root moved away", [&](TempTree& t) { moveTo(t, "top/a", "top/a2"); }, "changed", "changed", "changed", "changed"},
      {"root replaced by a new directory",
       [&](TempTree& t) {
         moveTo(t, "top/a", "top/a2");
         t.dir("top/a");
       },
       "changed", "changed", "changed", "changed"},
      {"root moved away and back",
       [&](TempTree& t) {
         moveTo(t, "top/a", "top/a2");
         moveTo(t, "top/a2", "top/a");
       },
       ok, ok, ok, ok},
      {"earlier root component replaced by a symbolic link to the same directory",
       [&](TempTree& t) {
         moveTo(t, "top", "top2");
         t.symlink("top2", "top");
       },
       "changed", "changed", "changed", "changed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempTree tree;
    tree.dir("top");
    tree.dir("top/a");
    tree.dir("top/a/b");
    tree.dir("top/a/b/c");
    tree.file("top/a/b/f", "content");
    BrokerProcess broker;
    const std::int64_t a = entryHandleOf(broker.call(rootRequest(tree.path("top/a"))));
    const std::int64_t b = entryHandleOf(broker.call(childRequest(a, "b")));
    const std::int64_t c = entryHandleOf(broker.call(childRequest(b, "c")));
    const std::int64_t f = entryHandleOf(broker.call(childRequest(b, "f")));

    waitForClockPast(tree.path("top/a/b/f"));
    row.apply(tree);
    EXPECT_EQ(outcome(broker, "list", a), row.a) << "A";
    EXPECT_EQ(outcome(broker, "list", b), row.b) << "B";
    EXPECT_EQ(outcome(broker, "list", c), row.c) << "C";
    EXPECT_EQ(outcome(broker, "read", f), row.f) << "F";
    EXPECT_EQ(broker.finish(), 0);
  }
}

// Linux moves a file's status-change time when the file is renamed, so unlike a directory a renamed
// file does not come back: its own record no longer matches even after the name is restored.
TEST(Verify, RenamedFileStaysChangedAfterItsNameIsRestored) {
  TempTree tree;
  const std::string f = tree.file("f", "hello");
  BrokerProcess broker;
  const std::int64_t dir = entryHandleOf(broker.call(rootRequest(tree.root())));
  const std::int64_t file = entryHandleOf(broker.call(childRequest(dir, "f")));
  ASSERT_EQ(outcome(broker, "read", file), ok);

  waitForClockPast(f);
  must(::rename(f.c_str(), tree.path("g").c_str()) == 0, "rename away");
  EXPECT_EQ(outcome(broker, "read", file), "changed");
  must(::rename(tree.path("g").c_str(), f.c_str()) == 0, "rename back");
  EXPECT_EQ(outcome(broker, "read", file), "changed");
  // The failed checks left the handle registered; the client decides when to let it go.
  EXPECT_EQ(broker.request(R"({"type":"close","handle":)" + std::to_string(file) + "}"), "{}");
  // The same file opened afresh is fine.
  EXPECT_EQ(outcome(broker, "read", entryHandleOf(broker.call(childRequest(dir, "f")))), ok);
  EXPECT_EQ(broker.finish(), 0);
}

// A root the broker may no longer open is as good as gone, and so is everything below it; giving the
// permission back makes both usable again.
TEST(Verify, RootThatBecameUnreadableIsChanged) {
  TempTree tree;
  const std::string r = tree.dir("r");
  tree.dir("r/sub");
  BrokerProcess broker(asNobody());
  const std::int64_t root = entryHandleOf(broker.call(rootRequest(r)));
  const std::int64_t sub = entryHandleOf(broker.call(childRequest(root, "sub")));

  must(::chmod(r.c_str(), 0) == 0, "chmod");
  EXPECT_EQ(outcome(broker, "list", root), "changed");
  EXPECT_EQ(outcome(broker, "list", sub), "changed");
  must(::chmod(r.c_str(), 0755) == 0, "chmod");
  EXPECT_EQ(outcome(broker, "list", root), ok);
  EXPECT_EQ(outcome(broker, "list", sub), ok);
  EXPECT_EQ(broker.finish(), 0);
}

// A directory the broker may no longer search hides its members: they are "changed", while the
// directory itself, still reachable through its own parent, stays usable.
TEST(Verify, MemberOfADirectoryThatBecameUnsearchableIsChanged) {
  TempTree tree;
  tree.dir("sub");
  tree.file("sub/f", "x");
  BrokerProcess broker(asNobody());
  const std::int64_t root = entryHandleOf(broker.call(rootRequest(tree.root())));
  const std::int64_t sub = entryHandleOf(broker.call(childRequest(root, "sub")));
  const std::int64_t file = entryHandleOf(broker.call(childRequest(sub, "f")));

  must(::chmod(tree.path("sub").c_str(), 0) == 0, "chmod");
  EXPECT_EQ(outcome(broker, "read", file), "changed");
  // "read" of a directory is "limit", which it only gets to once the directory has passed its check.
  EXPECT_EQ(outcome(broker, "read", sub), "limit");
  must(::chmod(tree.path("sub").c_str(), 0755) == 0, "chmod");
  EXPECT_EQ(outcome(broker, "read", file), ok);
  EXPECT_EQ(broker.finish(), 0);
}

// Out of descriptors, the root path cannot be re-opened: nothing is known to have changed, so every
// request on an untouched handle is "unavailable", and is served again once descriptors are free.
TEST(Verify, OutOfDescriptorsIsUnavailableNotChanged) {
#ifdef FILEBROKER_SANITIZED
  GTEST_SKIP() << sanitizerNeedsDescriptors;
#endif
  TempTree tree;
  tree.dir("d");
  tree.file("d/f", "hello");
  BrokerProcess broker;
  const std::int64_t dir = entryHandleOf(broker.call(rootRequest(tree.path("d"))));
  const std::int64_t file = entryHandleOf(broker.call(rootRequest(tree.path("d/f"))));
  const rlim_t inUse = broker.descriptorCount();
  ASSERT_TRUE(limitDescriptorsOf(broker.pid(), inUse)) << "prlimit";

  const std::vector<std::pair<std::string, boost::json::object>> requests = {
      {"read", handleRequest("read", file)},
      {"list", handleRequest("list", dir)},
      {"search", searchRequest(dir, "f")},
      {"child", childRequest(dir, "f")},
      {"root", rootRequest(tree.path("d/f"))},
  };
  for (const auto& [what, request] : requests) EXPECT_EQ(errorOf(broker.call(request)), "unavailable") << what;

  ASSERT_TRUE(limitDescriptorsOf(broker.pid(), inUse + 16)) << "prlimit";
  EXPECT_EQ(bytesOf(broker.call(handleRequest("read", file))), "hello");
  EXPECT_EQ(namesOf(broker.call(handleRequest("list", dir))), std::vector<std::string>{"f"});
  EXPECT_EQ(broker.finish(), 0);
}

}  // namespace
}  // namespace filebroker::testing
