#!/usr/bin/env bash
# Builds the .deb with CPack in a build tree, installs it with dpkg, checks what it installed (the broker
# answers a probe, the CLI works, a program compiles against the header and pkg-config file, the Python
# module imports, the man pages are there), and removes it again.
# Usage: scripts/package-test.sh [BUILD_DIR]   (default: build; must be configured already)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root for dpkg -i" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' filebroker 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: a filebroker package is already installed; not touching it" >&2
  exit 1
fi

cmake --build "$build" -j "$(nproc)" --target filebroker filebroker-cli filebroker_client >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/filebroker_*.deb | head -1)
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Depends

work=$(mktemp -d /tmp/filebroker-package-XXXXXX)
cleanup() {
  dpkg -r filebroker >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb" >/dev/null

mkdir -m 700 "$work/staging"
printf 'hello\n' > "$work/hello.txt"
reply=$(printf '{"type":"probe"}\n' | /usr/bin/filebroker "$work/staging")
[ "$reply" = '{"ready":true}' ] || { echo "installed broker: probe replied $reply" >&2; exit 1; }
[ "$(/usr/bin/filebroker-cli cat "$work/hello.txt")" = hello ] || { echo "installed CLI: cat failed" >&2; exit 1; }
for page in filebroker filebroker-cli; do
  compgen -G "/usr/share/man/man1/$page.1*" >/dev/null || { echo "man page $page not installed" >&2; exit 1; }
done
[ -f /usr/share/doc/filebroker/PROTOCOL.md ] || { echo "PROTOCOL.md not installed" >&2; exit 1; }

# A program built only from what the package installed.
cat > "$work/embed.cc" <<'PROGRAM'
#include <filebroker_client.h>
#include <iostream>
int main(int, char** argv) {
  filebroker::client::Client broker({.executable = "/usr/bin/filebroker"});
  auto file = broker.root(argv[1]);
  std::cout << broker.read(file.handle);
  return broker.finish();
}
PROGRAM
# shellcheck disable=SC2046  # word splitting of pkg-config output is intended
g++ -std=c++20 -o "$work/embed" "$work/embed.cc" $(pkg-config --cflags --libs filebroker-client)
[ "$("$work/embed" "$work/hello.txt")" = hello ] || { echo "embedded client: read failed" >&2; exit 1; }

PYTHONPATH=/usr/share/filebroker/python python3 -B -c '
import sys, filebroker_client as fbc
with fbc.Client("/usr/bin/filebroker") as b:
    assert b.read(b.root(sys.argv[1]).handle) == b"hello\n"
' "$work/hello.txt" || { echo "Python client from the package failed" >&2; exit 1; }

dpkg -r filebroker >/dev/null
[ ! -e /usr/bin/filebroker ] || { echo "dpkg -r left /usr/bin/filebroker" >&2; exit 1; }
echo "package-test: ok (installed, probed, embedded, removed)"
