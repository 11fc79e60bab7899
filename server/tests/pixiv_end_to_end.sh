#!/usr/bin/env bash
# End to end against Pixiv: a real veltopid-server with Pixiv as its only source and no demo data,
# pointed at the fake Pixiv program. A user made with add-user signs in with veltopid-cli and
# downloads a two-page work; every saved file must equal, byte for byte, what the fake serves. Then
# the same for an author of more works than Pixiv details in one request, one of them animated.
#
# Usage: pixiv_end_to_end.sh SERVER_BINARY CLI_BINARY FAKE_PIXIV_BINARY
# Runs the front end inside a D-Bus session of its own with a throw-away keyring, so that its
# tokens never reach another keyring and the run does not depend on its caller's session.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--in-session" ]; then
  keyring=$(mktemp -d)
  status=0
  VELTOPID_TEST_KEYRING_HOME=$keyring dbus-run-session -- \
    "$here/../../scripts/with-test-keyring" bash "$0" --in-session "$@" || status=$?
  rm -rf "$keyring"
  exit "$status"
fi
shift
server=$1
cli=$2
fake=$3

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- service output" >&2
  cat "$work/server.log" >&2 || true
  exit 1
}
# Waits for a started program to print its address; prints the port.
port_of() {
  local log=$1 pattern=$2 pid=$3 port=""
  for _ in $(seq 1 150); do
    port=$(sed -n "s/.*$pattern\([0-9]*\).*/\1/p" "$log")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -n "$port" ] && echo "$port"
}

id=120000001
# An author of 50 one-page works (Pixiv details 48 a request) and an animated one.
author_works=()
for n in $(seq 130000001 130000050); do author_works+=("$n:1"); done
author_ids=$(seq -s, 130000001 130000050),130000099
"$fake" "$work/served" "$id:2" "${author_works[@]}" 130000099:1:2 "user:77:作者七十七:$author_ids" \
  >"$work/fake.log" 2>&1 &
pids+=($!)
fake_port=$(port_of "$work/fake.log" 'fake pixiv on http:\/\/127\.0\.0\.1:' "${pids[0]}") ||
  fail "the fake Pixiv did not start: $(cat "$work/fake.log")"
upstream="http://127.0.0.1:$fake_port"

password="end-to-end-$RANDOM$RANDOM"
printf '%s\n' "$password" | "$server" --data "$work/data" add-user reader >"$work/add-user.log" 2>&1 ||
  fail "add-user: $(cat "$work/add-user.log")"

# Pixiv itself is asked once a second; the fake needs no such patience.
printf '{"pixivIntervalMilliseconds": 100}\n' >"$work/data/server.json"
"$server" --listen 127.0.0.1:0 --data "$work/data" --source pixiv \
  --pixiv-web-url "$upstream" --pixiv-image-url "$upstream" >"$work/server.log" 2>&1 &
pids+=($!)
port=$(port_of "$work/server.log" 'listening on 127\.0\.0\.1:' "${pids[1]}") || fail "the service did not start"

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=offscreen
run_cli() { "$cli" --config-url "http://127.0.0.1:$port/veltopid.txt" "$@"; }

printf '%s\n' "$password" | run_cli login reader >"$work/login.json" 2>"$work/login.err" ||
  fail "login: $(cat "$work/login.err")"
run_cli download "https://www.pixiv.net/artworks/$id" --dir "$work/saved" 2>"$work/download.err" ||
  fail "download: $(cat "$work/download.err")"

for page in 0 1; do
  name="${id}_p$page.png"
  [ -f "$work/saved/$name" ] || fail "missing $name (saved: $(ls "$work/saved"))"
  cmp -s "$work/served/$name" "$work/saved/$name" || fail "$name differs from what the fake Pixiv serves"
done
saved=$(find "$work/saved" -type f | wc -l)
[ "$saved" -eq 2 ] || fail "expected 2 files, saved $saved: $(ls "$work/saved")"

run_cli history >"$work/history.json" 2>"$work/history.err" || fail "history: $(cat "$work/history.err")"
grep -q "星の海 $id" "$work/history.json" || fail "history lacks the work's title: $(cat "$work/history.json")"

run_cli download https://www.pixiv.net/users/77 --dir "$work/author" 2>"$work/author.err" ||
  fail "author download: $(cat "$work/author.err")"
for n in $(seq 130000001 130000050); do
  cmp -s "$work/served/${n}_p0.png" "$work/author/${n}_p0.png" ||
    fail "${n}_p0.png is missing or differs from what the fake Pixiv serves"
done
animation="$work/author/130000099_p0.webp"
[ "$(head -c 4 "$animation" 2>/dev/null)" = RIFF ] && grep -q ANIM "$animation" ||
  fail "the animated work was not saved as an animated WebP: $(ls "$work/author" | tail -3)"
saved=$(find "$work/author" -type f | wc -l)
[ "$saved" -eq 51 ] || fail "expected 51 files of the author, saved $saved"

run_cli logout >/dev/null 2>&1 || fail "logout"
echo "pixiv end to end: saved 2 originals through the service, byte for byte the fake's," \
  "and an author's 51 works, one of them animated"
