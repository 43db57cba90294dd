#pragma once

#include "common/document_bytes.h"
#include "fs/entry.h"
#include "platform/link_watch.h"

namespace filebroker {

/// The whole content of a regular-file entry, read through its descriptor and verified before and after
/// (the caller need not verify first), so a file that changed during the read is refused as a whole
/// ("changed"), never returned in part; so is a file that had a second name at any moment in between.
/// A directory, or a file over maxDocumentBytes, is "limit", once the entry has passed its check.
/// `watcher` is the process's notification instance, kept from read to read.
[[nodiscard]] Result<DocumentBytes> readFile(const Entry& entry, LinkWatcher& watcher);

/// readFile for an entry that openRoot or child has just made, read once and dropped: its opening has
/// just proved what it holds, so the check before the read is left out. Nothing that vouches for the
/// bytes is: the watch begins before the read, and the check after it (each descriptor, the root path,
/// every name, the file's settled name and link count) covers all the one before would have, and later.
[[nodiscard]] Result<DocumentBytes> readJustOpenedFile(const Entry& entry, LinkWatcher& watcher);

}  // namespace filebroker
