#include "broker/broker.h"

#include "broker/probe.h"
#include "common/broker_error.h"
#include "common/limits.h"
#include "fs/child.h"
#include "fs/discover.h"
#include "fs/read_file.h"
#include "fs/root.h"

#include <boost/json/array.hpp>

#include <limits>
#include <string_view>

namespace filebroker {
namespace {

/// A handle is a plain JSON integer; texts, fractions, booleans and the rest point at nothing.
std::optional<std::int64_t> handleOf(const Request& request) {
  const auto* value = request.if_contains("handle");
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  return std::nullopt;  // a uint64 beyond int64 range can never be a handle either
}

std::string queryOf(const Request& request) {
  const auto* value = request.if_contains("query");
  if (!value || !value->is_string()) fail(BrokerError::invalid);
  std::string_view query = value->get_string();
  if (query.empty() || query.size() > maxQueryBytes) fail(BrokerError::invalid);
  return std::string(query);
}

}  // namespace

boost::json::object Broker::expose(EntryRef entry) {
  if (entries.size() >= maxHandles) fail(BrokerError::limit);
  if (nextHandle == std::numeric_limits<std::int64_t>::max()) fail(BrokerError::limit);
  const std::int64_t handle = nextHandle;
  boost::json::object description{
      {"handle", handle}, {"kind", entry->directory ? "directory" : "file"}, {"name", entry->name}};
  entries.emplace(handle, std::move(entry));
  // Last, after every step that can throw (bad_alloc), so a failed registration uses up no number.
  ++nextHandle;
  return description;
}

const EntryRef& Broker::lookUp(const Request& request) const {
  std::optional<std::int64_t> handle = handleOf(request);
  if (!handle) fail(BrokerError::invalid);
  auto found = entries.find(*handle);
  if (found == entries.end()) fail(BrokerError::invalid);
  return found->second;
}

boost::json::object Broker::openChild(const EntryRef& entry, const Request& request) {
  std::string name = component(request.if_contains("name"));
  return boost::json::object{{"entry", expose(child(entry, name))}};
}

boost::json::object Broker::discoverReply(const EntryRef& entry, const std::optional<std::string>& query) {
  const auto freeSlots = static_cast<std::int64_t>(maxHandles) - static_cast<std::int64_t>(entries.size());
  Discovery found = discover(entry, query, std::min(freeSlots, maxMatches));
  boost::json::array described;
  described.reserve(found.results.size());
  for (EntryRef& result : found.results) described.push_back(expose(std::move(result)));
  return boost::json::object{{"entries", std::move(described)}, {"truncated", found.truncated}};
}

Reply Broker::run(const Request& request) {
  const auto* typeValue = request.if_contains("type");
  if (!typeValue || !typeValue->is_string()) fail(BrokerError::invalid);
  std::string_view type = typeValue->get_string();
  if (type == "probe" && request.size() == 1) return probe(stagingPath);
  if (type == "root") return boost::json::object{{"entry", expose(openRoot(rootPathOf(request)))}};

  // Hold the entry for the length of the request: a handle closed meanwhile must not free it.
  EntryRef entry = lookUp(request);
  if (type == "close") {
    entries.erase(handleOf(request).value());
    return boost::json::object{};
  }
  // A read verifies for itself, once it watches the file, so that nothing between the check and the read
  // can pass unseen.
  if (type == "read") return readFile(*entry);
  entry->verify();
  if (type == "child") return openChild(entry, request);
  if (type == "list") return discoverReply(entry, std::nullopt);
  if (type == "search") return discoverReply(entry, queryOf(request));
  fail(BrokerError::unsupported);
}

}  // namespace filebroker
