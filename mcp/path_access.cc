#include "mcp/path_access.h"

#include "fs/child.h"
#include "fs/root.h"
#include "platform/object_record.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace filebroker::mcp {
namespace {

/// What the object behind a refused name is, as the reason it is not served. Looked at only once the
/// core has refused it, so this costs nothing on the way to a served file.
std::string whatIsRefused(const Failure& failure, int parentFd, const std::string& name) {
  if (failure.exhausted) return "the server ran out of descriptors or memory; try again";
  if (failure.code == BrokerError::changed) return "it changed while it was being opened; nothing was served";
  if (failure.code == BrokerError::invalid) return "a component before it is not a directory";
  ObjectRecord record;
  if (!recordMember(parentFd, name.c_str(), record)) {
    if (errno == ENOENT) return "no such file or directory";
    if (errno == EACCES) return "permission denied";
    return "it cannot be examined";
  }
  const struct stat& status = record.status;
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link, and links are never followed";
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
    return "it is a special file (a FIFO, socket or device), which is never opened";
  }
  if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
    return "it has more than one hard link, so it may also be reachable from outside the allowed directories";
  }
  if (failure.code == BrokerError::unavailable) return "it cannot be opened (permission denied or gone)";
  return "it lies on another file system or mount";
}

}  // namespace

std::string describeRefusal(const std::string& path, const Failure& failure, int parentFd, const std::string& name) {
  return "Access denied - " + path + ": " + whatIsRefused(failure, parentFd, name);
}

PathOutcome openPath(std::string_view raw, const AllowedDirectories& allowed, const PathContext& context) {
  const CleanPath base = allowed.current().empty() ? CleanPath{} : allowed.current().front();
  Cleaned cleaned = cleanPath(raw, context.home, base);
  if (!cleaned.path) return {std::nullopt, "Access denied - " + cleaned.refusal};
  const CleanPath& path = *cleaned.path;
  const std::string text = path.text();
  const CleanPath* directory = allowed.containing(path);
  if (!directory) return {std::nullopt, "Access denied - path outside allowed directories: " + text};
  Result<EntryRef> root = openRoot(directory->text());
  if (!root) {
    return {std::nullopt, "Access denied - " + text + ": the allowed directory " + directory->text() +
                              " cannot be opened (it is missing, not a directory, or reached through a link)"};
  }
  EntryRef entry = *std::move(root);
  for (std::size_t index = directory->components.size(); index < path.components.size(); ++index) {
    const std::string& name = path.components[index];
    Result<EntryRef> member = child(entry, name);
    if (!member) {
      // A file in the middle of a path: say so rather than look at a name it cannot hold.
      if (member.failure().code == BrokerError::invalid) {
        return {std::nullopt, "Access denied - " + text + ": a component before \"" + name + "\" is not a directory"};
      }
      return {std::nullopt, describeRefusal(text, member.failure(), entry->fd(), name)};
    }
    entry = *std::move(member);
  }
  return {OpenedPath{std::move(entry), text}, ""};
}

}  // namespace filebroker::mcp
