#!/usr/bin/env bash
# The example at the top of <filebroker/client.h> is a whole program: it must compile without a warning
# and, pointed at a real broker, list a folder and report a refusal.
# Usage: header_example_test.sh INCLUDE_DIRS(;-separated) LIBRARY BROKER [LINK_FLAG...]
# (LINK_FLAGs: what the library was built with that its users must link too, the sanitizers.)
set -euo pipefail
IFS=';' read -ra includes <<< "$1"
library=$2 broker=$3
shift 3
header=$(cd "$(dirname "$0")/.." && pwd)/include/filebroker/client.h
work=$(mktemp -d /tmp/filebroker-header-example-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The lines indented by "//   " after "// Example", up to the first line that is not.
sed -n '/^\/\/ Example/,/^[^\/]/p' "$header" | sed -n 's|^//   \{0,1\}||p' > "$work/example.cc"
grep -q 'int main' "$work/example.cc" || { echo "no example found in $header" >&2; exit 1; }
flags=()
for dir in "${includes[@]}"; do flags+=(-I "$dir"); done
# As C++17, the oldest standard the headers are declared to need (the CMake target and pkg-config file).
c++ -std=c++17 -Wall -Wextra -Werror "${flags[@]}" -o "$work/example" "$work/example.cc" "$library" -lboost_json "$@"
# The installed broker is its default; to run it here, the one just built stands in.
sed "s|Client broker({})|Client broker(filebroker::client::Options{.executable = \"$broker\"})|" \
  "$work/example.cc" > "$work/example_here.cc"
c++ -std=c++20 "${flags[@]}" -o "$work/example" "$work/example_here.cc" "$library" -lboost_json "$@"
mkdir "$work/folder"
: > "$work/folder/only-member"
[ "$("$work/example" "$work/folder")" = only-member ] || { echo "example did not list the folder" >&2; exit 1; }
status=0
"$work/example" "$work/missing" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] && grep -q "missing: the broker refused the request: unavailable" "$work/err" ||
  { echo "example: status $status, stderr $(cat "$work/err")" >&2; exit 1; }
echo "ok   header example compiles as C++17 with -Wall -Wextra -Werror and runs"
