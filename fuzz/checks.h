#pragma once

#include <cstddef>
#include <cstdint>

/// The body of each fuzz target, shared with the corpus replay test: each takes one input and aborts
/// (after printing why) when the broker breaks one of its invariants.
namespace filebroker::fuzz {

/// The fixed fixture tree the request corpus names in its paths.
inline constexpr const char* requestTree = "/tmp/filebroker-fuzz-tree";

/// Input: request lines, fed to the real request loop of one broker that lives across inputs.
void checkRequestInput(const std::uint8_t* data, std::size_t size);

/// Input: a program of file-system changes and requests against a private tree with a secret beside
/// it, run by a fresh broker.
void checkStatefulInput(const std::uint8_t* data, std::size_t size);

/// The fixed tree of the MCP target: an allowed directory with links, a FIFO and a hard link leading
/// to a secret beside it.
inline constexpr const char* mcpTree = "/tmp/filebroker-mcp-fuzz-tree";

/// Input: JSON-RPC lines, fed to a fresh MCP session over that tree.
void checkMcpInput(const std::uint8_t* data, std::size_t size);

}  // namespace filebroker::fuzz
