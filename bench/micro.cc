// Micro-benchmarks of the two per-byte and per-name loops the broker runs: base64 encoding of "read"
// replies and NameMatcher, run once per name a
// search examines.

#include "fs/name_match.h"
#include "codec/base64.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace filebroker {
namespace {

std::vector<unsigned char> randomBytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 generator(7);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

/// The broker encodes a reply in pieces of 192 KiB of content.
constexpr std::int64_t replyChunk = 3 * 64 * 1024;

void brokerBase64(benchmark::State& state) {
  const auto in = randomBytes(static_cast<std::size_t>(state.range(0)));
  std::string out(base64Length(in.size()), '\0');
  for (auto _ : state) {
    encodeBase64(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(brokerBase64)->Arg(replyChunk)->Arg(20 << 20);

/// One name per iteration, cycling through a set of typical file names.
void matchNames(benchmark::State& state, std::string query, FoldRules rules, std::vector<std::string> names) {
  const Result<NameMatcher> matcher = NameMatcher::make(query, rules);
  if (!matcher) {
    state.SkipWithError("the query could not be prepared");
    return;
  }
  std::size_t next = 0;
  std::int64_t hits = 0;
  for (auto _ : state) {
    const Result<bool> matched = matcher->matches(names[next]);
    hits += matched && *matched ? 1 : 0;
    next = next + 1 == names.size() ? 0 : next + 1;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(state.iterations());
}

const std::vector<std::string> asciiNames{"README.md", "name1234.dat", "CMakeLists.txt", "report-2024-final.pdf",
                                          "a", "src", "photo_0001.JPG", "Makefile"};
const std::vector<std::string> accentedNames{"Résumé.pdf", "Übersicht.txt", "café-menu.odt", "naïve.md",
                                             "Ærø.jpg", "straße.doc", "ÇİĞ.txt", "façade.png"};

BENCHMARK_CAPTURE(matchNames, ascii_query_ascii_names_no_match, std::string("Nothing"), FoldRules::standard,
                  asciiNames);
BENCHMARK_CAPTURE(matchNames, ascii_query_ascii_names_match, std::string("e"), FoldRules::standard, asciiNames);
BENCHMARK_CAPTURE(matchNames, ascii_query_accented_names, std::string("resume"), FoldRules::standard,
                  accentedNames);
BENCHMARK_CAPTURE(matchNames, accented_query_ascii_names, std::string("Résumé"), FoldRules::standard, asciiNames);
// Names that contain the query: the only ones whose grapheme-cluster boundaries are looked up.
BENCHMARK_CAPTURE(matchNames, accented_query_accented_names_match, std::string("É"), FoldRules::standard,
                  accentedNames);
BENCHMARK_CAPTURE(matchNames, turkic_rules_ascii_names, std::string("nothing"), FoldRules::turkic, asciiNames);

}  // namespace
}  // namespace filebroker

BENCHMARK_MAIN();
