#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a desktop needs of it: the programs, the
# desktop file claiming veltopid:// links, the icon in every hicolor size, valid AppStream metadata with
# screenshots and this release, the icon licence, and the service's unit and sample settings.
#
# Usage: check_install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$root.log" 2>&1 || { cat "$root.log" >&2; fail "install"; }
rm -f "$root.log"
usr="$root/usr"

for program in veltopid veltopid-cli veltopid-server; do
  [ -x "$usr/bin/$program" ] || fail "bin/$program missing or not executable"
done

desktop="$usr/share/applications/veltopid.desktop"
[ -f "$desktop" ] || fail "desktop file missing"
desktop-file-validate "$desktop" || fail "desktop file does not validate"
grep -qx 'MimeType=x-scheme-handler/veltopid;' "$desktop" || fail "desktop file does not claim veltopid://"
grep -qx 'Exec=veltopid %u' "$desktop" || fail "desktop file does not pass the link on"

for size in 16 24 32 48 64 128 256 512; do
  icon="$usr/share/icons/hicolor/${size}x${size}/apps/veltopid.png"
  [ -f "$icon" ] || fail "icon ${size}x${size} missing"
  # The PNG header's width must match the folder it is in.
  width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  [ "$width" = "$size" ] || fail "icon in ${size}x${size} is $width pixels wide"
done
[ -f "$usr/share/icons/hicolor/scalable/apps/veltopid.svg" ] || fail "scalable icon missing"

metainfo="$usr/share/metainfo/io.veltoacg.VeltoPID.metainfo.xml"
[ -f "$metainfo" ] || fail "AppStream metadata missing"
appstreamcli validate --no-net --pedantic "$metainfo" >"$root/validate.log" 2>&1 ||
  { cat "$root/validate.log" >&2; fail "AppStream metadata does not validate"; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "metadata names no release $version"
[ "$(grep -c '<screenshot' "$metainfo")" -ge 2 ] || fail "metadata lists no screenshots"
if grep -q '@[A-Z_]*@' "$metainfo"; then fail "metadata has unreplaced placeholders"; fi

grep -q 'Apache License' "$usr/share/doc/veltopid/material-symbols-LICENSE" || fail "icon licence missing"

unit=$(find "$root" -name veltopid-server.service)
[ -n "$unit" ] || fail "service unit missing"
grep -q '^ExecStart=/[^ ]*/bin/veltopid-server --data ' "$unit" || fail "unit does not start the installed service"
[ -n "$(find "$root" -path '*/etc/veltopid/server.json')" ] || fail "sample settings missing"
echo "installed files are complete"
