#!/usr/bin/env bash
# End to end: veltopid-cli against a real veltopid-server with the demo catalogue. Signs in, resolves,
# downloads every page of a work with PNG and JPEG originals, checks the saved files byte for byte
# against the originals the service serves, and finds the work in the history.
#
# Usage: cli_end_to_end.sh SERVER_BINARY CLI_BINARY
# The command-line front end keeps its tokens in the keychain: run inside a D-Bus session with an
# unlocked keyring (scripts/test does so).
set -euo pipefail
server=$1
cli=$2

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- service output" >&2
  cat "$work/server.log" >&2 || true
  exit 1
}

export VELTOPID_DEMO_PASSWORD="end-to-end-$RANDOM$RANDOM"
"$server" --listen 127.0.0.1:0 --data "$work/data" --demo >"$work/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 150); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || fail "the service did not start"
  sleep 0.2
done
[ -n "$port" ] || fail "the service did not report its port"

# The front end's settings stay in this run's folder; its keychain entries go to the test keyring.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=offscreen
run_cli() { "$cli" --config-url "http://127.0.0.1:$port/veltopid.txt" "$@"; }

printf '%s\n' "$VELTOPID_DEMO_PASSWORD" | run_cli login demo >"$work/login.json" 2>"$work/login.err" ||
  fail "login: $(cat "$work/login.err")"
grep -q '"demo"' "$work/login.json" || fail "login printed no user: $(cat "$work/login.json")"

run_cli resolve 100007 --cache-mode keep >"$work/artwork.json" 2>"$work/resolve.err" ||
  fail "resolve: $(cat "$work/resolve.err")"
grep -q '猫と魔法の本' "$work/artwork.json" || fail "resolve printed no title"

run_cli download https://www.pixiv.net/artworks/100007 --dir "$work/saved" 2>"$work/download.err" ||
  fail "download: $(cat "$work/download.err")"

catalogue="$work/data/catalogue"
expected=0
for original in "$catalogue"/100007_p*; do
  name=$(basename "$original")
  case "$name" in *_preview.*) continue ;; esac
  expected=$((expected + 1))
  [ -f "$work/saved/$name" ] || fail "missing $name (saved: $(ls "$work/saved"))"
  cmp -s "$original" "$work/saved/$name" || fail "$name differs from the original the service serves"
done
saved=$(find "$work/saved" -type f | wc -l)
[ "$expected" -eq 8 ] && [ "$saved" -eq 8 ] || fail "expected 8 pages, catalogue has $expected, saved $saved"

run_cli history >"$work/history.json" 2>"$work/history.err" || fail "history: $(cat "$work/history.err")"
grep -q '"100007"' "$work/history.json" || fail "history lacks the work: $(cat "$work/history.json")"

run_cli logout >/dev/null 2>&1 || fail "logout"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the service did not stop cleanly"
server_pid=""
echo "end to end: signed in, resolved, saved 8 originals byte for byte, found the work in the history"
