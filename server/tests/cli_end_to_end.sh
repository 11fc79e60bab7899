#!/usr/bin/env bash
# End to end: veltopid-cli against a real veltopid-server with the demo catalogue. Signs in, resolves,
# downloads every page of a work with PNG and JPEG originals, checks the saved files byte for byte
# against the originals the service serves, and finds the work in the history. Then saves a list of
# works read from standard input, again with nothing new written, and an author's works (one of them
# animated) with their information files.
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

# A list from standard input, then the same list again: the second run finds every picture there.
printf '100001, 100002\nhttps://www.pixiv.net/artworks/100003\n' |
  run_cli download -i - --dir "$work/list" >"$work/list.json" 2>"$work/list.err" ||
  fail "list download: $(cat "$work/list.err")"
grep -q '作品 3/3 · #100003' "$work/list.err" || fail "the list's progress names no third work: $(cat "$work/list.err")"
first=$(find "$work/list" -type f | wc -l)
printf '100001 100002 100003' | run_cli download -i - --skip-existing --dir "$work/list" 2>"$work/again.err" ||
  fail "list again: $(cat "$work/again.err")"
again=$(find "$work/list" -type f | wc -l)
[ "$first" -eq "$again" ] || fail "the second run wrote $((again - first)) files with --skip-existing"
grep -q "$first 张已存在" "$work/again.err" || fail "the summary does not count what was there: $(cat "$work/again.err")"

# An author's works: listed by resolve, saved by download with their information.
author=https://www.pixiv.net/users/9000005/artworks
run_cli resolve "$author" >"$work/author.json" 2>"$work/author.err" || fail "resolve author: $(cat "$work/author.err")"
for id in 100005 100012 100013; do
  grep -q "\"$id\"" "$work/author.json" || fail "the author's list lacks $id: $(cat "$work/author.json")"
done
run_cli download "$author" --metadata --dir "$work/author" 2>"$work/author-download.err" ||
  fail "author download: $(cat "$work/author-download.err")"
for id in 100005 100012 100013; do
  [ -f "$work/author/$id.json" ] || fail "no information file for $id: $(ls "$work/author")"
  grep -q "\"pixivId\": \"$id\"" "$work/author/$id.json" || fail "$id.json names another work"
done
animation="$work/author/100013_p0.webp"
[ -f "$animation" ] || fail "the animated work was not saved as WebP: $(ls "$work/author")"
# RIFF....WEBPVP8X with the animation flag, then an ANIM chunk.
[ "$(head -c 4 "$animation")" = RIFF ] && grep -q ANIM "$animation" || fail "100013_p0.webp is not an animated WebP"
grep -q '"type": "ugoira"' "$work/author/100013.json" || fail "100013.json does not say the work is animated"

run_cli logout >/dev/null 2>&1 || fail "logout"
kill -TERM "$server_pid"
wait "$server_pid" || fail "the service did not stop cleanly"
server_pid=""
echo "end to end: signed in, resolved, saved 8 originals byte for byte, found the work in the history," \
  "saved a list twice (nothing new the second time) and an author's works with their information"
