#!/usr/bin/env bash
# Builds the broker and runs one session against a small sample folder, showing each request and reply.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release filebroker filebroker-cli >/dev/null
sample=$(mktemp -d /tmp/filebroker-demo-XXXXXX)
trap 'rm -rf "$sample"' EXIT
mkdir -p "$sample/notes/2026" "$sample/private"
printf 'Welcome to the sample folder.\n' > "$sample/README.txt"
printf 'Buy milk\n' > "$sample/notes/todo.txt"
printf 'Quarterly report\n' > "$sample/notes/2026/Report-Q4.txt"
ln -s /etc/passwd "$sample/escape"          # a symbolic link: never followed
chmod 700 "$sample/private"

requests=(
  '{"type":"probe"}'
  "{\"type\":\"root\",\"access\":\"read\",\"path\":\"$sample\"}"
  '{"type":"list","handle":1}'
  '{"type":"search","handle":1,"query":"REPORT"}'
  '{"type":"child","handle":1,"name":"README.txt"}'
  '{"type":"read","handle":6}'
  '{"type":"child","handle":1,"name":"escape"}'
  '{"type":"close","handle":1}'
  '{"type":"list","handle":1}'
)
printf '%s\n' "${requests[@]}" | ./build/filebroker "$sample/private" > "$sample.replies"
i=0
while IFS= read -r reply; do
  printf -- '-> %s\n<- %s\n' "${requests[$i]}" "$reply"
  i=$((i + 1))
done < "$sample.replies"
rm -f "$sample.replies"

# The same folder through filebroker-cli, which starts the broker itself and speaks the protocol for you.
echo
echo "The same folder with filebroker-cli (exit status shown when not 0):"
show() {
  printf '$ filebroker-cli %s\n' "$*"
  ./build/filebroker-cli "$@" || echo "(exit status $?)"
}
show ls "$sample"
show find "$sample" REPORT
show cat "$sample/README.txt"
show stat "$sample/notes"
show stat "$sample/escape"
show cat "$sample/missing.txt"
show probe "$sample/private"
