#!/usr/bin/env bash
# Stands in for the desktop's browser as `xdg-open`: opens web pages only. Given the service's quick
# login page, it fills the sign-in form as a user would and follows the success page to the
# veltopid://auth/callback link, which it opens with a second start of the window, as a desktop does.
#
# From the environment: STAND_IN_LOG (every link asked for is appended), STAND_IN_USER and
# STAND_IN_PASSWORD (the account), STAND_IN_VELTOPID (the program that handles veltopid:// links).
set -uo pipefail
url=${1:-}
printf '%s\n' "$url" >>"$STAND_IN_LOG"
case "$url" in
  http://* | https://*) ;;
  *) exit 3 ;; # like xdg-open when nothing handles the scheme
esac

{
  page=$(curl -fsS "$url") || { echo "stand-in browser: cannot load $url"; exit 1; }
  origin=$(sed -E 's|^(https?://[^/]+).*|\1|' <<<"$url")
  action=$(grep -o '<form method="post" action="[^"]*"' <<<"$page" | sed -E 's/.*action="([^"]*)"/\1/')
  [ -n "$action" ] || { echo "stand-in browser: no sign-in form on $url"; exit 1; }
  fields=()
  while IFS= read -r input; do
    name=$(sed -E 's/.*name="([^"]*)".*/\1/' <<<"$input")
    value=$(sed -E 's/.*value="([^"]*)".*/\1/' <<<"$input")
    fields+=(--data-urlencode "$name=$value")
  done < <(grep -o '<input type="hidden" name="[^"]*" value="[^"]*"' <<<"$page")
  # Posted as a browser posts a form of the page it shows; the success page hands the link on in its
  # Refresh header.
  link=$(curl -sS -o /dev/null -D - -H "Origin: $origin" -H "Sec-Fetch-Site: same-origin" "${fields[@]}" \
    --data-urlencode "usernameOrEmail=$STAND_IN_USER" --data-urlencode "password=$STAND_IN_PASSWORD" \
    "$origin$action" | tr -d '\r' | sed -n 's/^[Rr]efresh: 0; url=//p')
  case "$link" in
    veltopid://*) printf 'callback %s\n' "${link%%\?*}" ;;
    *) echo "stand-in browser: the sign-in answered no callback link"; exit 1 ;;
  esac
  "$STAND_IN_VELTOPID" "$link"
} >>"$STAND_IN_LOG" 2>&1 &
exit 0
