#include "platform/no_symlink_open.h"

#include "platform/sealed_open_how.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

namespace filebroker {
namespace {

#if defined(__linux__) && defined(SYS_openat2)
// Once the kernel (or a seccomp profile) has said openat2 is not to be had, it will not change its mind
// for the life of the process, so later opens go straight to the walk.
bool openat2Usable = true;

int openWithResolveNoSymlinks(const char* path, const open_how& how) {
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}
#endif

/// How the walk holds the directories it passes through. O_PATH asks only for search permission, as a
/// path resolution would.
#if defined(O_PATH)
constexpr int stepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int stepFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#endif

/// Steps from `dir` into the intermediate directory `name` without following a link.
UniqueFd stepInto(int dir, const std::string& name) {
  UniqueFd next(::openat(dir, name.c_str(), stepFlags));
  if (!next) return next;
  struct stat st {};
  if (::fstat(next.get(), &st) != 0) return UniqueFd();
  // A symbolic link on the way is the attack this open exists to stop.
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return UniqueFd();
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return UniqueFd();
  }
  return next;
}

}  // namespace

UniqueFd openNoSymlinksByWalk(const char* path, int openFlags) {
  std::string_view rest(path);
  if (rest.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  // The kernel refuses to resolve a path this long; a walk could still reach it one step at a time, and
  // a path must not open here when it would not open through openat2.
  if (rest.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd dir;
  int at = AT_FDCWD;
  if (rest.front() == '/') {
    // Like every other directory on the way, "/" needs only search permission to be passed through.
    dir.reset(::open("/", stepFlags | O_DIRECTORY));
    if (!dir) return dir;
    at = dir.get();
  }
  // A trailing "/" demands a directory; it is turned into O_DIRECTORY rather than handed to openat.
  bool trailingSlash = rest.back() == '/';
  std::string last;
  while (true) {
    std::size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find('/');
    std::string component(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (rest.find_first_not_of('/') == std::string_view::npos) {
      last = std::move(component);
      break;
    }
    UniqueFd next = stepInto(at, component);
    if (!next) return next;
    dir = std::move(next);
    at = dir.get();
  }
  if (last.empty()) {
    // The path is "/" (or only slashes): the root directory itself, which is never a link.
    return UniqueFd(::openat(at, "/", openFlags | O_NOFOLLOW));
  }
  int finalFlags = openFlags | O_NOFOLLOW | (trailingSlash ? O_DIRECTORY : 0);
  UniqueFd opened(::openat(at, last.c_str(), finalFlags));
  if (!opened && errno == ENOTDIR && (finalFlags & O_DIRECTORY)) {
    // With O_DIRECTORY the kernel reports a final symbolic link as "not a directory"; openat2 calls it a
    // link (ELOOP), and so must the walk.
    struct stat st {};
    const bool link = ::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : ENOTDIR;
  }
  return opened;
}

UniqueFd openNoSymlinks(const char* path, int openFlags) {
#if defined(__linux__) && defined(SYS_openat2)
  if (openat2Usable) {
    const open_how* fixedHow = sealedOpenHow(openFlags);
    open_how ownHow{};
    ownHow.flags = static_cast<unsigned long long>(openFlags);
    ownHow.resolve = RESOLVE_NO_SYMLINKS;
    int fd = openWithResolveNoSymlinks(path, fixedHow ? *fixedHow : ownHow);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOSYS && errno != EPERM) return UniqueFd();
    // A confined broker's filter passes openat2 with the fixed arguments alone, so the refusal of any
    // other says nothing about openat2 itself: only a refused fixed argument turns it off for good.
    if (fixedHow) openat2Usable = false;
  }
#endif
  return openNoSymlinksByWalk(path, openFlags);
}

}  // namespace filebroker
