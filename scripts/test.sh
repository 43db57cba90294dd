#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
bash scripts/build.sh "$flavour"
dir=build
[ "$flavour" = asan ] && dir=build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$dir"
# The long forms (label soak) stay out of the default run: `ctest -L soak` runs them.
ctest --output-on-failure -j "$(nproc)" -LE soak
