// Replays the fuzz targets' saved corpora (fuzz/corpus/) through the very checks the fuzzers run, so
// every build, gcc and sanitizer builds included, keeps every input the fuzzers ever kept.
// A broken invariant aborts with a message naming it (the checks are written for the fuzzer).

#include "fuzz/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace filebroker::testing {
namespace {

std::vector<std::filesystem::path> corpus(const char* target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(FILEBROKER_FUZZ_CORPUS) / target)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // the request target keeps one broker across inputs
  return files;
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay(const char* target, void (*check)(const std::uint8_t*, std::size_t)) {
  std::vector<std::filesystem::path> files = corpus(target);
  ASSERT_FALSE(files.empty()) << "no saved inputs for " << target;
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string input = contentOf(file);
    check(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  ::testing::Test::RecordProperty("inputs", std::to_string(files.size()));
}

TEST(FuzzReplay, RequestCorpus) { replay("request", fuzz::checkRequestInput); }

TEST(FuzzReplay, StatefulCorpus) { replay("stateful", fuzz::checkStatefulInput); }

TEST(FuzzReplay, McpCorpus) { replay("mcp", fuzz::checkMcpInput); }

}  // namespace
}  // namespace filebroker::testing
