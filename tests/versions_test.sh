#!/usr/bin/env bash
# One version everywhere: the broker's and the CLI's --version, the C++ header and the Python module
# all say project()'s version; --help exits 0; a staging directory named --help is reachable after "--".
# The C++ and the Python client start the same installed broker by default.
# Usage: versions_test.sh PATH/TO/filebroker PATH/TO/filebroker-cli VERSION_HEADER_DIR VERSION
#                         PATH/TO/GENERATED/_installed.py
set -uo pipefail
broker=$1 cli=$2 include=$3 version=$4 python_installed=$5
source_dir=$(cd "$(dirname "$0")/.." && pwd)
tree=$(mktemp -d /tmp/filebroker-versions-XXXXXX)
trap 'rm -rf "$tree"' EXIT
failures=0

check() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got '$3', want '$2'"; failures=$((failures + 1)); fi
}

check "broker --version" "filebroker $version" "$("$broker" --version)"
check "broker --help exits 0" 0 "$("$broker" --help > "$tree/help"; echo $?)"
check "broker --help shows usage" 1 "$(grep -c '^usage: filebroker \[--\] \[STAGING\]$' "$tree/help")"
check "CLI --version" "filebroker-cli $version" "$("$cli" --version)"
check "Python __version__" "$version" \
  "$(python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import filebroker_client; print(filebroker_client.__version__)' \
     "$source_dir/client/python")"
printf '#include "filebroker/version.h"\n#include <cstdio>\nint main() { std::puts(filebroker::version); }\n' > "$tree/v.cc"
c++ -std=c++20 -I "$include" -o "$tree/v" "$tree/v.cc"
check "C++ filebroker::version" "$version" "$("$tree/v")"
printf '#include "filebroker/version.h"\n#include <cstdio>\nint main() { std::puts(filebroker::installedBroker); }\n' > "$tree/b.cc"
c++ -std=c++20 -I "$include" -o "$tree/b" "$tree/b.cc"
check "Python's installed broker is the C++ client's" "$("$tree/b")" \
  "$(python3 -B -c 'import runpy, sys; print(runpy.run_path(sys.argv[1])["BROKER"])' "$python_installed")"

# A staging directory named like an option, after "--": probe examines it rather than printing help.
mkdir -m 700 "$tree/--help"
check "staging named --help after --" '{"ready":true}' \
  "$(cd "$tree" && printf '{"type":"probe"}\n' | "$broker" -- --help)"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
