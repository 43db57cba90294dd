#!/usr/bin/env bash
# Runs the end-to-end tests with every broker under valgrind memcheck, then fails if valgrind reported
# anything (invalid reads or writes, uses of uninitialised memory, leaks).
# Usage: scripts/memcheck.sh [build directory, default build-memcheck] [extra ctest arguments...]
# Takes several minutes; not part of .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-memcheck}"
shift || true
bash scripts/install-deps.sh
cmake -S . -B "$dir" -DFILEBROKER_WERROR=ON -DFILEBROKER_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
logs=$(mktemp -d /tmp/filebroker-memcheck-XXXXXX)
chmod 1777 "$logs"  # brokers run as the unprivileged user write here too
# Valgrind is some twenty times slower: the long session is shortened, and each reply may take longer.
export FILEBROKER_TEST_WRAPPER="valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect -q --log-file=$logs/memcheck.%p.log"
# Valgrind runs the broker's system calls itself and knows neither Landlock nor the seccomp call, so the
# broker cannot confine itself under it: memcheck checks the unconfined broker, the other runs the confined.
export FILEBROKER_NO_CONFINE=1
export FILEBROKER_ACCOUNTING_REQUESTS="${FILEBROKER_ACCOUNTING_REQUESTS:-3000}"
# These count the broker's descriptors or memory, or raise its descriptor limit, and under valgrind would
# count valgrind's own as well; the deep chain takes minutes there; confinement is off here.
export GTEST_FILTER="${GTEST_FILTER:--RequestLoop.EndlessLineIsSkippedInBoundedMemory:RequestLoop.RaisesItsDescriptorLimitToTheHardLimit:DeepChain.*:Confinement.*}"
status=0
# The client tests start brokers of their own, outside the harness; the fallback runs repeat the same
# requests; the race tests are about timing, which valgrind distorts.
ctest --test-dir "$dir" -L end_to_end -LE 'fallback|client' --output-on-failure "$@" || status=$?
reports=0
# Valgrind 3.19 does not know openat2 and says so (the broker then takes its walk fallback, so under
# memcheck that is the path checked); that notice is not a finding.
for log in "$logs"/memcheck.*.log; do
  grep -v -e 'unhandled amd64-linux syscall: 437' -e 'You may be able to write your own handler' \
    -e 'README_MISSING_SYSCALL_OR_IOCTL' -e 'Nevertheless we consider this a bug' \
    -e 'bug_reports.html' "$log" >"$log.findings" || true
  [ -s "$log.findings" ] || continue
  log="$log.findings"
  reports=$((reports + 1))
  echo "=== $log"
  cat "$log"
done
echo "memcheck: $(ls "$logs"/memcheck.*.log | wc -l) broker runs, $reports with a valgrind report; ctest status $status"
rm -rf "$logs"
[ "$reports" -eq 0 ] && [ "$status" -eq 0 ]
