#!/usr/bin/env bash
# Several instances end to end: two veltopid-server processes on one PostgreSQL database, with one
# key file and one originals folder, behind nginx balancing round-robin, Pixiv played by the fake.
#   - veltopid-cli signs in, resolves and saves a 30-page work through the proxy while its requests
#     alternate instances, the kept originals sent by nginx from the shared folder
#     (X-Accel-Redirect); every saved file equals the catalogue's original;
#   - a refresh token rotated on one instance and used again on the other ends the session;
#   - five wrong passwords spread over both instances trip the sign-in limit once;
#   - resolves of Pixiv works with one cookie through both instances keep one pace between them;
#   - kill -9 of one instance in the middle of a save loses nothing: the rest is served by the
#     other, and every saved file is whole.
#
# Usage: cluster_end_to_end.sh SERVER_BINARY CLI_BINARY FAKE_PIXIV_BINARY
# Needs VELTOPID_TEST_DATABASE (run inside scripts/with-postgresql) and nginx (Debian nginx-light).
# The front end's tokens go to a throw-away keyring in a D-Bus session of its own.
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
database=${VELTOPID_TEST_DATABASE:?run inside scripts/with-postgresql}
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "FAIL: nginx is not installed (scripts/bootstrap installs nginx-light)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
declare -A pids=()
cleanup() {
  for name in "${!pids[@]}"; do
    kill "${pids[$name]}" 2>/dev/null || true
    wait "${pids[$name]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in a.log b.log nginx/error.log fake.log; do
    echo "--- $log" >&2
    tail -n 40 "$work/$log" >&2 2>/dev/null || true
  done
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
json_field() { python3 -c 'import json, sys; print(json.load(sys.stdin)["data"][sys.argv[1]])' "$1"; }
status_of() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

works=(130000001 130000002 130000003 130000004 130000005 130000006)
"$fake" "$work/served" "${works[@]/%/:1}" >"$work/fake.log" 2>&1 &
pids[fake]=$!
fake_port=$(port_of "$work/fake.log" 'fake pixiv on http:\/\/127\.0\.0\.1:' "${pids[fake]}") ||
  fail "the fake Pixiv did not start"
upstream="http://127.0.0.1:$fake_port"

# The proxy's port comes first: both instances hand it out as their public address.
proxy_port=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 30000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then proxy_port=$candidate; break; fi
done
[ -n "$proxy_port" ] || fail "no free port for the proxy"
proxy="http://127.0.0.1:$proxy_port"

"$server" make-secret "$work/shared.key" 2>"$work/make-secret.log" || fail "make-secret: $(cat "$work/make-secret.log")"
password="cluster-$RANDOM$RANDOM"
export VELTOPID_DEMO_PASSWORD=$password
cat >"$work/server.json" <<EOF
{"source": "catalogue,pixiv", "pixivWebUrl": "$upstream", "pixivImageUrl": "$upstream",
 "pixivIntervalMilliseconds": 500, "originalsRedirectPrefix": "/veltopid-kept/",
 "loginRateLimit": {"maxFailuresPerAccount": 5, "maxFailuresPerAddress": 1000}}
EOF
start_instance() {
  local name=$1
  "$server" --listen 127.0.0.1:0 --data "$work/$name" --settings "$work/server.json" --demo \
    --catalogue "$work/catalogue" --database "$database" --secret-file "$work/shared.key" \
    --originals "$work/originals" --public-url "http://localhost:$proxy_port" --access-log \
    >"$work/$name.log" 2>&1 &
  pids[$name]=$!
}
# One after the other: the first writes the demo catalogue both serve.
start_instance a
port_a=$(port_of "$work/a.log" 'listening on 127\.0\.0\.1:' "${pids[a]}") || fail "instance a did not start"
start_instance b
port_b=$(port_of "$work/b.log" 'listening on 127\.0\.0\.1:' "${pids[b]}") || fail "instance b did not start"

mkdir -p "$work/nginx/logs"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 512; }
http {
  log_format upstreamed '\$upstream_addr \$status \$request_method \$request_uri';
  access_log $work/nginx/access.log upstreamed;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream veltopid {
    server 127.0.0.1:$port_a max_fails=1 fail_timeout=60s;
    server 127.0.0.1:$port_b max_fails=1 fail_timeout=60s;
    keepalive 16;
  }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://veltopid;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_buffering off;
      proxy_next_upstream error timeout http_502;
    }
    # Kept originals are sent from the shared folder by nginx itself.
    location /veltopid-kept/ {
      internal;
      alias $work/originals/;
      limit_rate 200k;
    }
    # Originals at a walking pace, so that an instance can be stopped in the middle of a save.
    location ~ /original\$ {
      proxy_pass http://veltopid;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_next_upstream error timeout http_502;
      limit_rate 200k;
    }
  }
}
EOF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' >"$work/nginx/out.log" 2>&1 &
pids[nginx]=$!
for _ in $(seq 1 100); do
  [ "$(status_of "$proxy/healthz")" = 200 ] && break
  kill -0 "${pids[nginx]}" 2>/dev/null || fail "nginx did not start: $(cat "$work/nginx/out.log")"
  sleep 0.1
done
[ "$(status_of "$proxy/healthz")" = 200 ] || fail "nothing answers through the proxy"

# --- the command line through the proxy
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=offscreen
run_cli() { "$cli" --config-url "$proxy/veltopid.txt" "$@"; }
printf '%s\n' "$password" | run_cli login demo >"$work/login.json" 2>"$work/login.err" ||
  fail "login: $(cat "$work/login.err")"
run_cli resolve 100003 --cache-mode keep >"$work/artwork.json" 2>"$work/resolve.err" ||
  fail "resolve: $(cat "$work/resolve.err")"
run_cli download 100003 --dir "$work/saved" >"$work/download.json" 2>"$work/download.err" || fail "download: $(cat "$work/download.err")"
check_saved() {
  local dir=$1 count=0
  for original in "$work/catalogue"/100003_p*; do
    name=$(basename "$original")
    case "$name" in *_preview.*) continue ;; esac
    count=$((count + 1))
    [ -f "$dir/$name" ] || fail "missing $name in $(basename "$dir") (saved: $(ls "$dir" | wc -l))"
    cmp -s "$original" "$dir/$name" || fail "$name in $(basename "$dir") differs from the original"
  done
  [ "$count" -ge 30 ] && [ "$(find "$dir" -type f | wc -l)" -eq "$count" ] ||
    fail "$(basename "$dir"): $(find "$dir" -type f | wc -l) files for $count pages"
}
check_saved "$work/saved"
for port in "$port_a" "$port_b"; do
  grep -q "^127.0.0.1:$port 200 GET /api/pixiv/images/100003/" "$work/nginx/access.log" ||
    fail "instance on port $port served none of the originals"
done
[ "$(find "$work/originals/100003" -type f | wc -l)" -ge 30 ] || fail "the shared folder does not hold the kept work"
[ -z "$(find "$work/originals" -name '*.partial-*')" ] || fail "half-written copies are left in the shared folder"

# --- a refresh token rotated on one instance and used again on the other
login_body="{\"usernameOrEmail\": \"demo\", \"password\": \"$password\"}"
signed_in=$(curl -sf -H 'Content-Type: application/json' -d "$login_body" "http://127.0.0.1:$port_a/api/auth/login") ||
  fail "sign-in on instance a"
first_refresh=$(json_field refreshToken <<<"$signed_in")
renewed=$(curl -sf -H 'Content-Type: application/json' -d "{\"refreshToken\": \"$first_refresh\"}" \
  "http://127.0.0.1:$port_a/api/auth/refresh") || fail "refresh on instance a"
renewed_token=$(json_field token <<<"$renewed")
[ "$(status_of -H 'Content-Type: application/json' -d "{\"refreshToken\": \"$first_refresh\"}" \
  "http://127.0.0.1:$port_b/api/auth/refresh")" = 401 ] || fail "instance b took a rotated refresh token"
[ "$(status_of -H "Authorization: Bearer $renewed_token" "http://127.0.0.1:$port_a/api/auth/me")" = 401 ] ||
  fail "the session survived the reuse of its rotated refresh token"

# --- five wrong passwords over both instances trip the limit once
printf '%s\n' "other-password-1" | "$server" --data "$work/admin" --database "$database" \
  --secret-file "$work/shared.key" add-user other >"$work/add-user.log" 2>&1 || fail "add-user: $(cat "$work/add-user.log")"
for i in 1 2 3 4 5; do
  port=$port_a
  [ $((i % 2)) -eq 0 ] && port=$port_b
  got=$(status_of -H 'Content-Type: application/json' -d '{"usernameOrEmail": "other", "password": "wrong"}' \
    "http://127.0.0.1:$port/auth/login")
  [ "$got" = 401 ] || fail "wrong password $i answered $got"
done
for port in "$port_a" "$port_b"; do
  got=$(status_of -H 'Content-Type: application/json' \
    -d '{"usernameOrEmail": "other", "password": "other-password-1"}' "http://127.0.0.1:$port/auth/login")
  [ "$got" = 429 ] || fail "after five failures instance on port $port answered $got"
done

# --- one cookie, one pace, whichever instance asks
token=$(json_field token <<<"$(curl -sf -H 'Content-Type: application/json' -d "$login_body" "$proxy/api/auth/login")")
[ "$(status_of -X PUT -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d '{"cookie": "PHPSESSID=4242_clustercookie"}' "$proxy/api/pixiv/cookie")" = 200 ] || fail "binding the cookie"
resolve_pids=()
for id in "${works[@]}"; do
  curl -s -o "$work/resolve-$id.json" -w '%{http_code}\n' -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d "{\"input\": \"$id\"}" "$proxy/api/pixiv/resolve" >"$work/resolve-$id.status" &
  resolve_pids+=($!)
done
for pid in "${resolve_pids[@]}"; do wait "$pid"; done
for id in "${works[@]}"; do
  [ "$(cat "$work/resolve-$id.status")" = 200 ] || fail "resolve of $id: $(cat "$work/resolve-$id.json")"
done
kill -TERM "${pids[fake]}"
wait "${pids[fake]}" || true
unset 'pids[fake]'
grep -q "^127.0.0.1:$port_a 200 POST /api/pixiv/resolve" "$work/nginx/access.log" &&
  grep -q "^127.0.0.1:$port_b 200 POST /api/pixiv/resolve" "$work/nginx/access.log" ||
  fail "the resolves did not reach both instances"
python3 - "$work/fake.log" "${#works[@]}" <<'PY' || fail "the instances asked Pixiv faster than one pace"
import sys
times = sorted(int(line.split()[1]) for line in open(sys.argv[1]) if line.startswith("seen ") and "/ajax/" in line)
expected = 2 * int(sys.argv[2])
assert len(times) == expected, f"{len(times)} requests reached Pixiv, {expected} expected"
span = times[-1] - times[0]
# One request each 500 ms; what reaches the fake may bunch up by a request or two of scheduling.
assert span >= (len(times) - 1) * 500 - 1000, f"{len(times)} requests within {span} ms"
print(f"pace: {len(times)} requests to Pixiv over {span} ms")
PY

# --- kill -9 of one instance in the middle of a save
"$cli" --config-url "$proxy/veltopid.txt" download 100003 --dir "$work/saved-again" >"$work/download-again.json" \
  2>"$work/download-again.err" &
download_pid=$!
for _ in $(seq 1 300); do
  [ "$(find "$work/saved-again" -maxdepth 1 -type f ! -name '.*' 2>/dev/null | wc -l)" -ge 3 ] && break
  sleep 0.05
done
kill -9 "${pids[a]}"
wait "${pids[a]}" 2>/dev/null || true
unset 'pids[a]'
served_before=$(wc -l <"$work/nginx/access.log")
wait "$download_pid" || fail "the save did not survive the loss of an instance: $(cat "$work/download-again.err")"
check_saved "$work/saved-again"
# What came after the kill came from the other instance, and the proxy turned no request away.
after=$(tail -n +"$((served_before + 1))" "$work/nginx/access.log")
grep -q "^127.0.0.1:$port_b 200 GET /api/pixiv/images/100003/.*/original" <<<"$after" ||
  fail "no original was served after the kill (was the save already over?)"
! grep -q " 50[0-9] " <<<"$after" || fail "the proxy answered errors after the kill: $(grep ' 50[0-9] ' <<<"$after")"
[ "$(status_of "$proxy/healthz")" = 200 ] || fail "the proxy lost the remaining instance"

echo "cluster end to end: 2 instances behind nginx on PostgreSQL; saved 30 originals twice (once across an instance killed mid-save), refresh reuse and the sign-in limit caught across instances, one Pixiv pace kept"
