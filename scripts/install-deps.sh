#!/usr/bin/env bash
# Installs everything the broker needs to build, test, benchmark and fuzz, from Debian's packages.
# Safe to run again: it only calls apt when something is missing.
set -euo pipefail

packages=(
  g++ make cmake pkg-config       # the toolchain
  libboost-json1.81-dev           # JSON reader and writer for the wire protocol
  libicu-dev                      # Unicode case folding, normalisation and UTF-8 checks for "search"
  libseccomp-dev                  # the system-call filter the broker confines itself with
  libgtest-dev libgmock-dev       # unit and end-to-end tests
  libbenchmark-dev                # micro-benchmarks in bench/
  clang libclang-rt-14-dev        # libFuzzer targets in fuzz/
  util-linux                      # setpriv, mount, taskset for the tests and benchmarks
  python3                         # the Python client and its tests
  valgrind                        # memcheck run of the end-to-end tests
  strace                          # the read test checks the order of the calls that prove a file had one name
  dpkg-dev file                   # cpack's .deb: dpkg-shlibdeps and its ELF detection
  lintian                         # the package test checks the .debs against Debian policy
  python3-venv python3-setuptools python3-wheel  # pip install of the Python client, offline
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: need root to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
