#include "fs/read_file.h"

#include "common/broker_error.h"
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
void readWhole(const Entry& entry, DocumentBytes& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size) {
    ssize_t got = ::pread(entry.fd.get(), bytes.data.get() + offset, bytes.size - offset,
                          static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail(BrokerError::changed);
    offset += static_cast<std::size_t>(got);
  }
}

/// The directory whose name for the file was verified: the parent entry's own descriptor, or for a
/// root file the directory part of its path, opened afresh without links.
class NamingDirectory {
 public:
  explicit NamingDirectory(const Entry& file) {
    if (file.parent) {
      fd_ = file.parent->fd.get();
      return;
    }
    std::string_view path = *file.rootPath;
    std::string directory(path.substr(0, path.find_last_of('/')));
    owned_ = openNoSymlinks(directory.empty() ? "/" : directory.c_str(), rootFlags | O_DIRECTORY);
    // Gone, moved, or no longer readable: its name for the file can no longer be vouched for.
    if (!owned_) fail(BrokerError::changed);
    fd_ = owned_.get();
  }
  int get() const noexcept { return fd_; }

 private:
  UniqueFd owned_;
  int fd_ = -1;
};

/// The file's one name, that we verified, was its only name all along: no link or unlink of it was
/// under way in its directory when the name was checked last, the name's record still shows one link,
/// and no change of the link count was announced since the watch began.
void proveSoleName(const Entry& file, const LinkWatch& watch) {
  NamingDirectory directory(file);
  // An unlink under way drops the count before its name disappears; let any such finish first.
  if (!waitForDirectoryUpdates(directory.get())) fail(BrokerError::changed);
  checkName(directory.get(), file.name, file.initial);
  if (watch.state() == LinkWatch::Start::watching && !watch.quiet()) fail(BrokerError::changed);
}

}  // namespace

DocumentBytes readFile(const Entry& entry) {
  if (entry.directory) {
    entry.verify();
    fail(BrokerError::limit);
  }
  // A hard link to a file outside the tree, made and removed again around a check, can leave the link
  // count and the times as they were; the watch sees every change of the count from before the check.
  const LinkWatch watch = LinkWatch::start(entry.fd.get());
  entry.verify();
  if (watch.state() == LinkWatch::Start::failed) fail(BrokerError::unavailable);
  // The size recorded at opening decides; verify has just shown it is still the size.
  const auto size = static_cast<std::int64_t>(entry.initial.st_size);
  if (size < 0 || size > maxDocumentBytes) fail(BrokerError::limit);
  DocumentBytes bytes{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size)),
                      static_cast<std::size_t>(size)};
  readWhole(entry, bytes);
  entry.verify();
  proveSoleName(entry, watch);
  return bytes;
}

}  // namespace filebroker
