#include "fs/read_file.h"

#include "common/limits.h"
#include "platform/link_watch.h"
#include "platform/no_symlink_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

/// The read itself; `checkFirst` is false only for an entry whose opening has just proved it.
Result<DocumentBytes> readChecked(const Entry& entry, LinkWatcher& watcher, bool checkFirst) {
  if (entry.directory()) {
    if (Status verified = entry.verify(); !verified) return verified.failure();
    return BrokerError::limit;
  }
  // A hard link to a file outside the tree, made and removed again around a check, can leave the link
  // count and the times as they were; the watch sees every change of the count from before the check
  // (from before the file's first read, on later reads).
  const LinkWatch& watch = entry.linkWatch(watcher);
  if (checkFirst) {
    if (Status verified = entry.verify(); !verified) return verified.failure();
  }
  if (watch.state() == LinkWatch::Start::failed) return BrokerError::unavailable;
  // The size recorded at opening decides; verify has just shown it is still the size (or, for an entry
  // just opened, the check after the read shows it was).
  const auto size = static_cast<std::int64_t>(entry.opened().status.st_size);
  if (size < 0 || size > maxDocumentBytes) return BrokerError::limit;
  DocumentBytes bytes{ContentBuffer::allocate(static_cast<std::size_t>(size)), static_cast<std::size_t>(size)};
  if (Status read = readWhole(entry, bytes); !read) return read.failure();
  // The file's one name, that this verify checks last, was its only name all along: no link or unlink
  // of it was under way in its directory when the name was checked (an unlink drops the count before
  // the name goes), the name's record still shows one link, and no change of the count was announced
  // since the watch began. The watch is read last: an announcement made before the name check is on
  // the queue by then.
  if (Status verified = entry.verifySettled(); !verified) return verified.failure();
  if (watch.state() == LinkWatch::Start::watching && !watch.quiet()) return BrokerError::changed;
  return bytes;
}

}  // namespace

Result<DocumentBytes> readFile(const Entry& entry, LinkWatcher& watcher) { return readChecked(entry, watcher, true); }

Result<DocumentBytes> readJustOpenedFile(const Entry& entry, LinkWatcher& watcher) {
  return readChecked(entry, watcher, false);
}

}  // namespace filebroker
