#include "fs/read_file.h"

#include "common/limits.h"
#include "platform/link_watch.h"
#include "platform/no_symlink_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace filebroker {
namespace {

/// Fills `bytes` from the start of the file; an error or an early end means the file is no longer what
/// was opened.
Status readWhole(const Entry& entry, DocumentBytes& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size) {
    ssize_t got = ::pread(entry.fd(), bytes.data.get() + offset, bytes.size - offset,
                          static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return BrokerError::changed;
    offset += static_cast<std::size_t>(got);
  }
  return {};
}

/// The directory whose name for the file was verified: the parent entry's own descriptor, or for a
/// root file the directory part of its path, opened afresh without links.
class NamingDirectory {
 public:
  explicit NamingDirectory(const Entry& file) {
    if (file.parent()) {
      fd_ = file.parent()->fd();
      return;
    }
    std::string_view path = *file.rootPath();
    std::string directory(path.substr(0, path.find_last_of('/')));
    owned_ = openNoSymlinks(directory.empty() ? "/" : directory.c_str(), rootOpenFlags | O_DIRECTORY);
    fd_ = owned_.get();
  }
  /// -1 when the root file's directory is gone, moved, or no longer readable.
  int get() const noexcept { return fd_; }

 private:
  UniqueFd owned_;
  int fd_ = -1;
};

/// The file's one name, that we verified, was its only name all along: no link or unlink of it was
/// under way in its directory when the name was checked last, the name's record still shows one link,
/// and no change of the link count was announced since the watch began.
Status proveSoleName(const Entry& file, const LinkWatch& watch) {
  NamingDirectory directory(file);
  // Its name for the file can no longer be vouched for.
  if (directory.get() < 0) return BrokerError::changed;
  // An unlink under way drops the count before its name disappears; let any such finish first.
  if (!waitForDirectoryUpdates(directory.get())) return BrokerError::changed;
  if (Status named = checkName(directory.get(), file.name(), file.initial()); !named) return named;
  if (watch.state() == LinkWatch::Start::watching && !watch.quiet()) return BrokerError::changed;
  return {};
}

}  // namespace

Result<DocumentBytes> readFile(const Entry& entry) {
  if (entry.directory()) {
    if (Status verified = entry.verify(); !verified) return verified.failure();
    return BrokerError::limit;
  }
  // A hard link to a file outside the tree, made and removed again around a check, can leave the link
  // count and the times as they were; the watch sees every change of the count from before the check.
  const LinkWatch watch = LinkWatch::start(entry.fd());
  if (Status verified = entry.verify(); !verified) return verified.failure();
  if (watch.state() == LinkWatch::Start::failed) return BrokerError::unavailable;
  // The size recorded at opening decides; verify has just shown it is still the size.
  const auto size = static_cast<std::int64_t>(entry.initial().st_size);
  if (size < 0 || size > maxDocumentBytes) return BrokerError::limit;
  DocumentBytes bytes{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size)),
                      static_cast<std::size_t>(size)};
  if (Status read = readWhole(entry, bytes); !read) return read.failure();
  if (Status verified = entry.verify(); !verified) return verified.failure();
  if (Status sole = proveSoleName(entry, watch); !sole) return sole.failure();
  return bytes;
}

}  // namespace filebroker
