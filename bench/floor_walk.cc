// Floor of the "list" and "search" benchmarks: for every request line, only the system calls the broker
// is required to make over the same tree, and a reply of the same shape.
//   verify of an entry at depth d: fstat per level (d + 1), reopen of the root path (openat2, fstat,
//     close), fstatat per level below the root (d);
//   request: verify of the directory; then per directory read: verify, openat ".", fdopendir, readdir to
//     the end, closedir; per name: fstatat, openat, fstat, and close (a result's after the reply);
//   after the walk: verify of the directory again and of every result.
// A line containing "search" walks the whole tree and matches nothing; "close" lines are answered {}
// without work; anything else lists the root directory.

#include "bench/floor_support.h"
#include "platform/dir_stream.h"
#include "platform/unique_fd.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace filebroker::bench;
using filebroker::DirStream;
using filebroker::UniqueFd;

constexpr int rootFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr int memberFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

/// One directory of the chain being verified; its descriptor is held elsewhere.
struct Level {
  int fd;
  std::string name;  // within the level above; unused for the root
};

/// One object a listing reported, held until its reply is out.
struct Result {
  UniqueFd fd;
  std::string name;
};

const char* rootPath = nullptr;

/// Verifies the last entry of `chain` (chain[0] is the root).
void verify(const std::vector<Level>& chain) {
  struct stat st {};
  for (auto level = chain.rbegin(); level != chain.rend(); ++level) (void)::fstat(level->fd, &st);
  {
    const UniqueFd reopened(openNoSymlinkPath(rootPath, rootFlags));
    (void)::fstat(reopened.get(), &st);
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    (void)::fstatat(chain[i - 1].fd, chain[i].name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  }
}

struct Walk {
  bool search;
  std::vector<Level> chain;
  std::vector<Result> results;

  void scan() {
    verify(chain);
    const DirStream stream = DirStream::open(chain.back().fd, memberFlags);
    if (!stream) return;
    while (const dirent* record = ::readdir(stream.get())) {
      const char* name = record->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat examined {};
      struct stat opened {};
      (void)::fstatat(chain.back().fd, name, &examined, AT_SYMLINK_NOFOLLOW);
      UniqueFd fd(::openat(chain.back().fd, name, memberFlags));
      (void)::fstat(fd.get(), &opened);
      if (!search) {
        results.push_back(Result{std::move(fd), name});
        continue;
      }
      if (S_ISDIR(opened.st_mode)) {
        chain.push_back(Level{fd.get(), name});
        scan();
        chain.pop_back();
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT-PATH\n", argv[0]);
    return 2;
  }
  rootPath = argv[1];
  const UniqueFd root(openNoSymlinkPath(rootPath, rootFlags));
  if (!root) return 1;
  long nextHandle = 2;
  std::string reply;
  forEachLine([&](std::string_view line) {
    if (line.find("\"close\"") != std::string_view::npos) {
      writeAllTo(STDOUT_FILENO, "{}\n");
      return;
    }
    Walk walk{line.find("\"search\"") != std::string_view::npos, {Level{root.get(), ""}}, {}};
    verify(walk.chain);  // before any operation on a handle
    walk.scan();
    verify(walk.chain);
    for (const Result& result : walk.results) {
      walk.chain.push_back(Level{result.fd.get(), result.name});
      verify(walk.chain);
      walk.chain.pop_back();
    }
    reply.assign("{\"entries\":[");
    for (const Result& result : walk.results) {
      if (reply.back() == '}') reply.push_back(',');
      reply.append("{\"handle\":").append(std::to_string(nextHandle++));
      reply.append(",\"kind\":\"file\",\"name\":\"").append(result.name).append("\"}");
    }
    reply.append("],\"truncated\":false}\n");
    writeAllTo(STDOUT_FILENO, reply);
    walk.results.clear();  // the results' descriptors are closed after the reply, as the broker's are
  });
  return 0;
}
