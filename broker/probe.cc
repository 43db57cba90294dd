#include "broker/probe.h"

#include "common/open_flags.h"
#include "platform/no_symlink_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filebroker {

Result<boost::json::object> probe(const std::optional<std::string>& stagingPath) {
  if (!stagingPath) return BrokerError::unavailable;
  UniqueFd fd = openNoSymlinks(stagingPath->c_str(), rootOpenFlags | O_DIRECTORY);
  if (!fd) return BrokerError::unavailable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return BrokerError::unavailable;
  constexpr mode_t groupAndOthers = S_IRWXG | S_IRWXO;
  bool ready = (st.st_mode & groupAndOthers) == 0 && st.st_uid == ::geteuid();
  return boost::json::object{{"ready", ready}};
}

}  // namespace filebroker
