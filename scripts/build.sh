#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [release|asan] [TARGET...]
# release -> build/ (the broker is build/filebroker); asan -> build-asan/ (ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour="${1:-release}"
shift || true
targets=()
for target in "$@"; do targets+=(--target "$target"); done
bash scripts/install-deps.sh
case "$flavour" in
  release) dir=build; extra=() ;;
  asan) dir=build-asan; extra=(-DFILEBROKER_SANITIZE=ON -DFILEBROKER_BENCH=OFF) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -DFILEBROKER_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
