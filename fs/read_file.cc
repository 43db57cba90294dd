#include "fs/read_file.h"

#include "common/broker_error.h"
#include "common/limits.h"

#include <unistd.h>

#include <cerrno>

namespace filebroker {

DocumentBytes readFile(const Entry& entry) {
  if (entry.directory) fail(BrokerError::limit);
  // The size recorded at opening decides; verify has already shown it is still the size.
  const auto size = static_cast<std::int64_t>(entry.initial.st_size);
  if (size < 0 || size > maxDocumentBytes) fail(BrokerError::limit);
  DocumentBytes bytes{std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size)),
                      static_cast<std::size_t>(size)};
  std::size_t offset = 0;
  while (offset < bytes.size) {
    ssize_t got = ::pread(entry.fd.get(), bytes.data.get() + offset, bytes.size - offset,
                          static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // An error or an early end means the file is no longer what was opened.
    if (got <= 0) fail(BrokerError::changed);
    offset += static_cast<std::size_t>(got);
  }
  entry.verify();
  return bytes;
}

}  // namespace filebroker
