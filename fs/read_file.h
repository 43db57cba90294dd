#pragma once

#include "common/messages.h"
#include "fs/entry.h"

namespace filebroker {

/// The whole content of a regular-file entry, read through its descriptor and verified afterwards, so
/// a file that changed during the read is refused as a whole ("changed"), never returned in part.
/// A directory, or a file over maxDocumentBytes, is "limit".
DocumentBytes readFile(const Entry& entry);

}  // namespace filebroker
