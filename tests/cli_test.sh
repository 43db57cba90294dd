#!/usr/bin/env bash
# filebroker-cli end to end: every subcommand, its refusals and exit codes, and how it finds the broker.
# Usage: cli_test.sh PATH/TO/filebroker-cli PATH/TO/filebroker
set -uo pipefail
cli=$(realpath "$1")
broker=$(realpath "$2")
tree=$(mktemp -d /tmp/filebroker-cli-test-XXXXXX)
trap 'rm -rf "$tree"' EXIT
failures=0

mkdir -p "$tree/docs/sub" "$tree/private" "$tree/open"
chmod 700 "$tree/private"
chmod 755 "$tree/open"
printf 'quarterly\n' > "$tree/docs/Report.txt"
printf 'old' > "$tree/docs/sub/report-old.txt"
head -c 4096 /dev/urandom > "$tree/docs/random.bin"
ln -s /etc/passwd "$tree/docs/escape"
mkfifo "$tree/docs/pipe"
printf 'shared' > "$tree/docs/shared"
ln "$tree/docs/shared" "$tree/docs/shared2"
printf 'x' > "$tree/docs/bell$(printf '\a')name"

# run NAME EXPECTED_STATUS EXPECTED_STDOUT STDERR_PATTERN -- ARGS...
# Output is compared after sorting, since the broker lists in directory order.
run() {
  local name=$1 status=$2 stdout=$3 stderr=$4
  shift 5
  local out err got
  out=$(timeout 60 "$@" 2> "$tree.err" | LC_ALL=C sort)
  got=${PIPESTATUS[0]}
  err=$(cat "$tree.err")
  local expected
  expected=$(printf '%b' "$stdout" | LC_ALL=C sort)
  if [ "$got" != "$status" ] || [ "$out" != "$expected" ] || ! grep -Eq -- "$stderr" <<< "$err$(printf '\n')"; then
    echo "FAIL $name: status $got (want $status)"
    echo "  stdout: $(printf '%q' "$out") (want $(printf '%q' "$expected"))"
    echo "  stderr: $err (want /$stderr/)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

d=$tree/docs
run "ls lists a directory" 0 'file\tReport.txt\ndirectory\tsub\nfile\trandom.bin\nfile\tbell\\x07name' '^$' -- \
  "$cli" ls "$d"
run "ls of a file shows the file" 0 'file\tReport.txt' '^$' -- "$cli" ls "$d/Report.txt"
run "find ignores case and walks down" 0 'file\tReport.txt\nfile\treport-old.txt' '^$' -- "$cli" find "$d" REPORT
run "cat writes the bytes" 0 'quarterly' '^$' -- "$cli" cat "$d/Report.txt"
run "stat of a file" 0 'file\tReport.txt' '^$' -- "$cli" stat "$d/Report.txt"
run "stat of a directory, trailing slash" 0 'directory\tsub' '^$' -- "$cli" stat "$d/sub/"
run "stat of /" 0 'directory\t/' '^$' -- "$cli" stat /
run "probe of a private directory" 0 'ready' '^$' -- "$cli" probe "$tree/private"
run "probe of an open directory" 1 'not ready' '^$' -- "$cli" probe "$tree/open"
run "relative path from the working directory" 0 'file\treport-old.txt' '^$' -- \
  env -C "$d" "$cli" stat sub/report-old.txt

run "symbolic link is unsupported" 7 '' 'stat .*/escape: unsupported: .*symbolic link' -- "$cli" stat "$d/escape"
run "fifo is unsupported" 7 '' 'unsupported' -- "$cli" cat "$d/pipe"
run "hard-linked file is unsupported" 7 '' 'hard-linked' -- "$cli" cat "$d/shared"
run "missing file is unavailable" 4 '' 'cat .*/missing: unavailable: .*missing' -- "$cli" cat "$d/missing"
run "find below a file is unavailable" 4 '' 'unavailable' -- "$cli" find "$d/Report.txt" a
run "cat of a directory is a limit" 6 '' 'limit: ' -- "$cli" cat "$d/sub"
run "empty query is invalid" 3 '' 'invalid: ' -- "$cli" find "$d" ''
run "a path ending in .. is opened whole" 0 'directory\t..' '^$' -- "$cli" stat "$d/sub/.."

run "unknown command" 2 '' 'unknown command' -- "$cli" frobnicate "$d"
run "wrong operand count" 2 '' 'find takes 2' -- "$cli" find "$d"
run "broker from --broker" 0 'file\tReport.txt' '^$' -- "$cli" --broker "$broker" stat "$d/Report.txt"
run "broker from FILEBROKER" 0 'file\tReport.txt' '^$' -- env FILEBROKER="$broker" "$cli" stat "$d/Report.txt"
run "missing broker" 8 '' 'broker failed: cannot start' -- env FILEBROKER=/nonexistent/filebroker "$cli" ls "$d"
run "a broker that echoes breaks the protocol" 8 '' 'broke the protocol' -- "$cli" --broker /bin/cat ls "$d"

# Found beside the CLI: a copy of both in a directory of their own, with no other hint.
mkdir "$tree/bin"
cp "$cli" "$broker" "$tree/bin/"
run "broker found beside the CLI" 0 'file\tReport.txt' '^$' -- env -u FILEBROKER "$tree/bin/$(basename "$cli")" stat "$d/Report.txt"

cmp -s <("$cli" cat "$d/random.bin") "$d/random.bin" && echo "ok   cat is byte-exact" ||
  { echo "FAIL cat is byte-exact"; failures=$((failures + 1)); }

rm -f "$tree.err"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
