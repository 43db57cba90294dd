#pragma once

#include "common/messages.h"
#include "fs/entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace filebroker {

/// The state every request shares, and the dispatch of one request to its operation.
class Broker {
 public:
  explicit Broker(std::optional<std::string> staging) : stagingPath(std::move(staging)) {}

  /// Answers one request, or throws BrokerFailure. Checks run in a fixed order: "type", probe, root,
  /// then the handle, then "close", then `verify`, then the operation.
  Reply run(const Request& request);

  /// Registers a newly built entry under the next handle and returns its description
  /// {"handle","kind","name"}. Throws "limit" (changing nothing) when the table is full or the handle
  /// numbers are used up.
  boost::json::object expose(EntryRef entry);

  const std::optional<std::string> stagingPath;
  std::int64_t nextHandle = 1;
  std::unordered_map<std::int64_t, EntryRef> entries;

 private:
  const EntryRef& lookUp(const Request& request) const;
  boost::json::object openChild(const EntryRef& entry, const Request& request);
  boost::json::object discoverReply(const EntryRef& entry, const std::optional<std::string>& query);
};

}  // namespace filebroker
