#!/usr/bin/env bash
# The bash completion of veltopid-cli against the program's own --help: every command and every option
# the help names is offered, and option values complete as they should.
#
# Usage: check_completion.sh VELTOPID_CLI COMPLETION_FILE
set -euo pipefail
cli=$1
# shellcheck source=/dev/null
source "$2"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# complete WORD... : what the completion offers for the last word, one per line, sorted.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _veltopid_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

offers() { # offers EXPECTED WORD...
  local expected=$1
  shift
  grep -qx -- "$expected" <<<"$(complete_line "$@")" ||
    fail "'$*' does not offer $expected: $(complete_line "$@" | tr '\n' ' ')"
}

commands=$(QT_QPA_PLATFORM=offscreen "$cli" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ {print $1}')
[ -n "$commands" ] || fail "no commands in veltopid-cli --help"
for command in $commands; do
  offers "$command" veltopid-cli ""
  offers "$command" veltopid-cli --config-url https://config.example/veltopid.txt ""
  for option in $(QT_QPA_PLATFORM=offscreen "$cli" "$command" --help | grep -o -- '--[a-z-]*' | sort -u); do
    offers "$option" veltopid-cli "$command" ""
  done
done
for option in --config-url --help --version; do
  QT_QPA_PLATFORM=offscreen "$cli" --help | grep -q -- "$option" || fail "--help does not name $option"
  offers "$option" veltopid-cli ""
done

# A prefix narrows the choice; values of options.
[ "$(complete_line veltopid-cli do)" = download ] || fail "'do' does not complete to download alone"
[ "$(complete_line veltopid-cli resolve 1 --cache-mode "")" = "$(printf 'keep\nnone\ntemporary')" ] ||
  fail "--cache-mode values"
[ "$(complete_line veltopid-cli cookie s)" = "$(printf 'set\nstatus')" ] || fail "cookie actions"
[ "$(complete_line veltopid-cli cookie status "")" = --help ] || fail "a second cookie action was offered"
[ -z "$(complete_line veltopid-cli --config-url "")" ] || fail "commands offered as the configuration address"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pictures"
: >"$scratch/plain-file"
[ "$(complete_line veltopid-cli download 1 --dir "$scratch/p")" = "$scratch/pictures" ] ||
  fail "--dir does not complete folders alone"
echo "the completion offers every command and option"
