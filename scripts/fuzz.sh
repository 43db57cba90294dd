#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, ASan + UBSan) and runs each one for a bounded time,
# starting from the saved corpus in fuzz/corpus/. Usage: scripts/fuzz.sh [seconds per target, default 20]
# New inputs go to build-fuzz/corpus/<target>/ and crashes to build-fuzz/artifacts/; the saved corpus is
# not touched (merge worthwhile inputs into it with -merge=1 by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
bash scripts/install-deps.sh
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DFILEBROKER_FUZZ=ON -DFILEBROKER_BENCH=OFF \
  -DFILEBROKER_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target request_fuzzer stateful_fuzzer mcp_fuzzer >/dev/null
mkdir -p build-fuzz/artifacts build-fuzz/corpus/request build-fuzz/corpus/stateful build-fuzz/corpus/mcp
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run() {
  local target="$1"
  shift
  echo "fuzz: $target for ${seconds}s"
  # The request target keeps one broker across inputs on purpose, so memory it still holds at the end of
  # an input is state, not a leak; the stateful target starts afresh and keeps leak detection.
  local log="build-fuzz/artifacts/$target.log"
  local status=0
  "build-fuzz/fuzz/$target" "$@" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" \
    "build-fuzz/corpus/${target%_fuzzer}" "fuzz/corpus/${target%_fuzzer}" >"$log" 2>&1 || status=$?
  grep -E '^(stat::|#[0-9]+ +DONE)|ERROR|SUMMARY|check failed|^  ' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target failed (status $status); full output in $log" >&2
    return "$status"
  fi
}

run request_fuzzer -detect_leaks=0 -dict=fuzz/request.dict -max_len=9000
run stateful_fuzzer -max_len=512
run mcp_fuzzer -dict=fuzz/mcp.dict -max_len=4096
