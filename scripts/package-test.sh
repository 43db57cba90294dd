#!/usr/bin/env bash
# Builds the three Debian packages with CPack in a tree of their own (installed to /usr, no tests built),
# runs lintian on them (errors fail), installs them with dpkg and checks what they installed: the broker
# and the CLI with its new options, the man pages, docs and completion, a program built with
# find_package and one with pkg-config, the example hosts, the Python tests against the system python3's
# module. Then it purges them and checks that nothing is left, and pip-installs client/python into a
# virtual environment (offline) to run the same Python tests against that.
# Usage: scripts/package-test.sh [BUILD_DIR]   (default: build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build-package}
packages=(filebroker libfilebroker-client-dev python3-filebroker)
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: needs root for dpkg -i" >&2
  exit 1
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    echo "package-test: $package is already installed; not touching it" >&2
    exit 1
  fi
done
fail() {
  echo "package-test: $*" >&2
  exit 1
}

bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
  -DFILEBROKER_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
broker_built=$(realpath "$build/filebroker")
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=()
for package in "${packages[@]}"; do
  debs+=("$(ls "$build/${package}"_*.deb)")
  dpkg-deb -f "${debs[-1]}" Package Version Architecture Depends Recommends
done
# The completion file is read only where bash-completion is installed.
dpkg-deb -f "${debs[0]}" Recommends | grep -qw bash-completion || fail "filebroker does not recommend bash-completion"

echo "lintian:"
lintian_status=0
lintian --fail-on error --display-info --pedantic "${debs[@]}" > "$build/lintian.txt" 2>&1 || lintian_status=$?
grep -v '^running with root' "$build/lintian.txt" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors"

work=$(mktemp -d /tmp/filebroker-package-XXXXXX)
cleanup() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "${debs[@]}" >/dev/null
installed=$(dpkg -L "${packages[@]}" | sort -u)

# The broker and the CLI, with the options they gained.
mkdir -m 700 "$work/staging"
mkdir "$work/folder"
printf 'hello\n' > "$work/folder/hello.txt"
printf 'world\n' > "$work/folder/world.txt"
reply=$(printf '{"type":"probe"}\n' | /usr/bin/filebroker "$work/staging")
[ "$reply" = '{"ready":true}' ] || fail "installed broker: probe replied $reply"
version=$(dpkg-deb -f "${debs[0]}" Version)
[ "$(/usr/bin/filebroker --version)" = "filebroker $version" ] || fail "filebroker --version"
[ "$(/usr/bin/filebroker-cli --version)" = "filebroker-cli $version" ] || fail "filebroker-cli --version"
/usr/bin/filebroker --help | grep -q '^usage: filebroker' || fail "filebroker --help"
/usr/bin/filebroker-cli -h | grep -q '^usage: filebroker-cli' || fail "filebroker-cli -h"
[ "$(/usr/bin/filebroker-cli cat "$work/folder/hello.txt" "$work/folder/world.txt")" = $'hello\nworld' ] ||
  fail "filebroker-cli cat of two files"
[ "$(/usr/bin/filebroker-cli --json stat "$work/folder/hello.txt")" = \
  "{\"path\":\"$work/folder/hello.txt\",\"kind\":\"file\",\"name\":\"hello.txt\"}" ] || fail "filebroker-cli --json"
status=0
/usr/bin/filebroker-cli cat "$work/folder/missing" 2>/dev/null || status=$?
[ "$status" -eq 4 ] || fail "filebroker-cli: a missing file exits $status, not 4"
bash -c 'source /usr/share/bash-completion/completions/filebroker-cli && complete -p filebroker-cli' >/dev/null ||
  fail "bash completion"
# filebroker-mcp as a host starts it: the handshake, then a read of a file in the allowed directory.
[ "$(/usr/bin/filebroker-mcp --version)" = "filebroker-mcp $version" ] || fail "filebroker-mcp --version"
mcp_reply=$(printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_text_file","arguments":{"path":"hello.txt"}}}' |
  /usr/bin/filebroker-mcp "$work/folder" | tail -1)
[ "$mcp_reply" = '{"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"hello\n"}],"structuredContent":{"content":"hello\n"}}}' ] ||
  fail "installed filebroker-mcp replied $mcp_reply"

# Documentation: compressed man pages, copyright and changelog in every package.
for page in filebroker filebroker-cli filebroker-mcp; do
  gzip -t "/usr/share/man/man1/$page.1.gz" || fail "man page $page"
done
# The README with docs/ below it, so that what the README points to is there.
for doc in README.md docs/PROTOCOL.md docs/SECURITY.md docs/MCP.md; do
  [ -f "/usr/share/doc/filebroker/$doc" ] || fail "$doc not installed"
done
grep -q 'docs/SECURITY.md' /usr/share/doc/filebroker/README.md || fail "README no longer points to docs/SECURITY.md"
for package in "${packages[@]}"; do
  grep -q '^License: Apache-2.0$' "/usr/share/doc/$package/copyright" || fail "$package: copyright"
  zcat "/usr/share/doc/$package/changelog.gz" | head -1 | grep -q "^filebroker ($version)" || fail "$package: changelog"
done

# A C++ host from what the package installed: the example with find_package, the header's own example
# with pkg-config. Both use the installed broker by default.
cmake -S examples/cpp -B "$work/example-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example-build" >/dev/null
sed -n '/^\/\/ Example/,/^[^\/]/p' /usr/include/filebroker/client.h | sed -n 's|^//   \{0,1\}||p' > "$work/embed.cc"
# shellcheck disable=SC2046  # word splitting of pkg-config output is intended
g++ -std=c++20 -Wall -Wextra -Werror -o "$work/embed" "$work/embed.cc" $(pkg-config --cflags --libs filebroker-client)
[ "$("$work/embed" "$work/folder" | sort | paste -sd,)" = hello.txt,world.txt ] || fail "header example with pkg-config"
# Both say which C++ the headers need: the target asks for it, the pkg-config file names it.
grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_17"' /usr/lib/x86_64-linux-gnu/cmake/filebroker/filebrokerTargets.cmake ||
  fail "filebroker::client does not ask for C++17"
[ "$(pkg-config --variable=cxx_standard filebroker-client)" = 17 ] || fail "pkg-config: no cxx_standard"

# The example hosts against the installed packages (no FILEBROKER, no PYTHONPATH), then the Python
# client's tests against the system python3's module.
(unset FILEBROKER PYTHONPATH
 bash examples/check_hosts.sh "$work/example-build/example_host" "/usr/bin/python3 $source_dir/examples/python/host.py") ||
  fail "example hosts"
/usr/bin/python3 -c 'import filebroker_client; assert filebroker_client.__file__ == "/usr/lib/python3/dist-packages/filebroker_client/__init__.py", filebroker_client.__file__' ||
  fail "the system python3 does not import the packaged module"
[ "$(env -u FILEBROKER /usr/bin/python3 -c 'import filebroker_client; print(filebroker_client.default_broker())')" = \
  /usr/bin/filebroker ] || fail "the packaged Python client does not default to the packaged broker"
(cd tests/python && FILEBROKER_TEST_INSTALLED=1 FILEBROKER=/usr/bin/filebroker /usr/bin/python3 -B -m unittest -q test_client) ||
  fail "Python tests against the packaged module"

# Purged, the packages leave nothing: no file, no directory of their own, no byte-compiled module.
dpkg --purge "${packages[@]}" >/dev/null
left=()
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
done <<< "$installed"
for dir in /usr/include/filebroker /usr/lib/x86_64-linux-gnu/cmake/filebroker /usr/share/doc/filebroker \
           /usr/share/doc/libfilebroker-client-dev /usr/share/doc/python3-filebroker \
           /usr/lib/python3/dist-packages/filebroker_client; do
  [ -e "$dir" ] && left+=("$dir")
done
compgen -G '/usr/lib/python3/dist-packages/__pycache__/filebroker_client*' >/dev/null &&
  left+=(/usr/lib/python3/dist-packages/__pycache__/filebroker_client*)
[ "${#left[@]}" -eq 0 ] || fail "purge left: ${left[*]}"

# pip, offline: Debian's setuptools and wheel through --system-site-packages, nothing fetched.
cp -r client/python "$work/python-source"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
env -u PIP_FIND_LINKS PIP_NO_INDEX=1 "$work/venv/bin/pip" install -q --no-index --no-build-isolation \
  "$work/python-source" 2>&1 | grep -v -e '_BetaConfiguration' -e 'warnings.warn' || true
"$work/venv/bin/python" -c 'import filebroker_client, sys; assert filebroker_client.__file__.startswith(sys.prefix), filebroker_client.__file__' ||
  fail "pip did not install the module into the virtual environment"
(cd tests/python && FILEBROKER_TEST_INSTALLED=1 FILEBROKER=$broker_built "$work/venv/bin/python" -B -m unittest -q test_client) ||
  fail "Python tests against the pip-installed module"
(unset PYTHONPATH; FILEBROKER=$broker_built bash examples/check_hosts.sh "$work/venv/bin/python $source_dir/examples/python/host.py") ||
  fail "Python example host with the pip-installed module"

echo "package-test: ok (lintian, installed, checked, built against, purged, pip-installed)"
