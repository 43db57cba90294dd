#!/usr/bin/env bash
# The bash completion of filebroker-cli: options, commands, and paths after a command.
set -uo pipefail
source "$(dirname "$0")/../client/filebroker-cli.bash-completion"
tree=$(mktemp -d /tmp/filebroker-completion-XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/docs" "$tree/data"
: > "$tree/dossier.txt"
: > "$tree/-dash"
cd "$tree" || exit 1
failures=0

# complete_line EXPECTED WORDS... : completes the last word, compares the sorted candidates.
complete_line() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _filebroker_cli
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [ "$got" = "$expected" ]; then
    echo "ok   ${COMP_WORDS[*]}"
  else
    echo "FAIL ${COMP_WORDS[*]}: got '$got', want '$expected'"
    failures=$((failures + 1))
  fi
}

complete_line "cat find ls probe stat" filebroker-cli ''
complete_line "find" filebroker-cli f
complete_line "--json" filebroker-cli --j
complete_line "stat" filebroker-cli --json --broker /usr/bin/filebroker st
complete_line "" filebroker-cli --timeout ''
complete_line "docs dossier.txt" filebroker-cli cat do
complete_line "docs" filebroker-cli ls do
complete_line "data docs" filebroker-cli --timeout 5 find d
# Options are taken after the command too, up to "--"; after it every word is the command or a path.
complete_line "--json" filebroker-cli ls docs --j
complete_line "--all" filebroker-cli ls --a
complete_line "" filebroker-cli cat --a
complete_line "-l" filebroker-cli find -l
complete_line "" filebroker-cli cat -l
complete_line "--all" filebroker-cli --a
complete_line "data docs" filebroker-cli ls --timeout 5 d
complete_line "-dash" filebroker-cli cat -- -d
complete_line "docs dossier.txt" filebroker-cli -- cat do
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
