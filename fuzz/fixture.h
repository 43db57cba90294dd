#pragma once

#include <string>
#include <string_view>

/// Small file-tree helpers for the fuzz checks. Each one is idempotent, so several processes (a fuzz
/// run and a corpus replay, say) can build the same fixed tree at once without tripping over each other.
namespace filebroker::fuzz {

void makeDir(const std::string& path, unsigned mode = 0755);
/// Creates the file with `content` unless it already exists; a new file appears whole (written beside
/// it, then renamed into place).
void makeFile(const std::string& path, std::string_view content);
void makeSymlink(const std::string& target, const std::string& path);
void makeFifo(const std::string& path);
void makeHardLink(const std::string& existing, const std::string& path);
/// Removes `path` and everything below it, without following links.
void removeTree(const std::string& path);

/// A check failed: prints what and where, then aborts so the fuzzer records the input.
[[noreturn]] void violated(std::string_view what, std::string_view detail);

}  // namespace filebroker::fuzz
