#!/usr/bin/env bash
# Builds the Debian packages with scripts/package, unpacks both into a scratch folder and checks them:
# their control data, their files, that the unpacked programs run, that the service's unit is sound,
# and that lintian finds no errors.
#
# Usage: check_packages.sh SOURCE_DIR
set -euo pipefail
cd "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

started=$(date +%s)
scripts/package >"$scratch/package.log" 2>&1 || { tail -n 40 "$scratch/package.log" >&2; fail "scripts/package"; }
echo "scripts/package took $(($(date +%s) - started)) s"

app=$(ls build/packages/veltopid_*.deb)
server=$(ls build/packages/veltopid-server_*.deb)
root="$scratch/root"
dpkg-deb -x "$app" "$root"
dpkg-deb -x "$server" "$root"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$app" Package)" = veltopid ] || fail "window package name"
[ "$(field "$server" Package)" = veltopid-server ] || fail "service package name"
depends=$(field "$app" Depends)
for needed in libqt6quick6 libqt6keychain1 fonts-noto-cjk 'gnome-keyring | keepassxc' qml6-module-qtquick-controls xdg-utils; do
  grep -qF "$needed" <<<"$depends" || fail "veltopid does not depend on $needed: $depends"
done
grep -qF "qt6-base-abi (= " <<<"$depends" || fail "veltopid does not pin the Qt it was built with: $depends"
grep -qF "qt6-gtk-platformtheme | qt6-xdgdesktopportal-platformtheme" <<<"$(field "$app" Recommends)" ||
  fail "veltopid does not recommend what gives the desktop's own folder dialog"
grep -qF libsqlite3 <<<"$(field "$server" Depends)" || fail "veltopid-server lacks its library dependencies"
dpkg-deb --ctrl-tarfile "$server" | tar -xO ./conffiles | grep -qx /etc/veltopid/server.json ||
  fail "the sample settings are not a conffile"

for file in usr/bin/veltopid usr/bin/veltopid-cli usr/share/applications/veltopid.desktop \
  usr/share/icons/hicolor/48x48/apps/veltopid.png usr/share/icons/hicolor/scalable/apps/veltopid.svg \
  usr/share/metainfo/io.veltoacg.VeltoPID.metainfo.xml usr/share/doc/veltopid/copyright \
  usr/share/doc/veltopid/material-symbols-LICENSE usr/bin/veltopid-server \
  lib/systemd/system/veltopid-server.service etc/veltopid/server.json usr/share/doc/veltopid-server/copyright; do
  [ -e "$root/$file" ] || fail "$file missing"
done
# Manual pages and the command line's completion, each in the package of its program.
app_files=$(dpkg-deb -c "$app")
server_files=$(dpkg-deb -c "$server")
for file in usr/share/man/man1/veltopid.1.gz usr/share/man/man1/veltopid-cli.1.gz \
  usr/share/bash-completion/completions/veltopid-cli; do
  grep -q " \./$file\$" <<<"$app_files" || fail "$file is not in veltopid"
done
grep -q ' \./usr/share/man/man1/veltopid-server\.1\.gz$' <<<"$server_files" ||
  fail "usr/share/man/man1/veltopid-server.1.gz is not in veltopid-server"
zcat "$root/usr/share/man/man1/veltopid-cli.1.gz" | grep -c download >/dev/null || fail "the veltopid-cli manual page names no commands"
dpkg-deb --ctrl-tarfile "$server" | tar -t >"$scratch/server-control.txt"
for script in postinst prerm postrm; do
  grep -qx "./$script" "$scratch/server-control.txt" || fail "veltopid-server has no $script"
done
[ -x "$root/usr/sbin/veltopid-server-admin" ] || fail "usr/sbin/veltopid-server-admin missing"
[ -e "$root/usr/share/man/man8/veltopid-server-admin.8.gz" ] || fail "veltopid-server-admin has no manual page"
grep -q '"source": "pixiv"' "$root/etc/veltopid/server.json" || fail "the packaged settings do not select Pixiv"
grep -q '"pixivProxy": ""' "$root/etc/veltopid/server.json" || fail "the packaged settings have no proxy member"
if grep -q publicUrl "$root/etc/veltopid/server.json"; then fail "the packaged publicUrl would not follow listen"; fi
# Each package holds only its own part.
if dpkg-deb -c "$app" | grep -q veltopid-server; then fail "veltopid carries the service"; fi
if dpkg-deb -c "$server" | grep -q 'bin/veltopid-cli'; then fail "veltopid-server carries the command line"; fi

QT_QPA_PLATFORM=offscreen "$root/usr/bin/veltopid-cli" --help >"$scratch/cli.txt" 2>&1 || fail "veltopid-cli --help"
grep -q resolve "$scratch/cli.txt" || fail "veltopid-cli --help printed no commands"
"$root/usr/bin/veltopid-server" --help >"$scratch/server.txt" 2>&1 || fail "veltopid-server --help"
grep -q -- --data "$scratch/server.txt" || fail "veltopid-server --help printed no options"

# Verified against this machine's systemd, with the program it starts taken from the unpacked tree.
unit="$scratch/veltopid-server.service"
sed "s|^ExecStart=/usr/bin/veltopid-server |ExecStart=$root/usr/bin/veltopid-server |" \
  "$root/lib/systemd/system/veltopid-server.service" >"$unit"
grep -q "^ExecStart=$root/" "$unit" || fail "the unit does not start /usr/bin/veltopid-server"
systemd-analyze verify "$unit" >"$scratch/verify.log" 2>&1 ||
  { cat "$scratch/verify.log" >&2; fail "systemd-analyze verify"; }
if [ -s "$scratch/verify.log" ]; then cat "$scratch/verify.log" >&2; fail "systemd-analyze verify complained"; fi

# The first account of the packaged service, made the documented way on the unit's layout: a data
# folder owned by the service's (dynamic) user, which the account's files must stay owned by.
if [ "$(id -u)" -eq 0 ]; then
  chmod 0755 "$scratch"
  state="$scratch/state"
  mkdir -m 0700 "$state"
  chown 61999:61999 "$state"
  admin() {
    VELTOPID_SERVER_DATA="$state" VELTOPID_SERVER_BINARY="$root/usr/bin/veltopid-server" \
      VELTOPID_SERVER_SETTINGS="$root/etc/veltopid/server.json" "$root/usr/sbin/veltopid-server-admin" "$@"
  }
  echo "a-first-password" | admin add-user alice >"$scratch/admin.log" 2>&1 ||
    { cat "$scratch/admin.log" >&2; fail "veltopid-server-admin add-user"; }
  [ "$(stat -c %u "$state/veltopid.db")" = 61999 ] || fail "the account was written with another owner"
  if echo "a-first-password" | admin add-user alice >"$scratch/admin.log" 2>&1; then
    fail "the same account was created twice"
  fi
  grep -q "already taken" "$scratch/admin.log" || { cat "$scratch/admin.log" >&2; fail "no word on the taken name"; }
else
  echo "not root: veltopid-server-admin is not tried"
fi

lintian --fail-on error --suppress-tags-from-file /dev/null "$app" "$server" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian found errors"; }
cat "$scratch/lintian.log"
if grep -q "no-manual-page\|maintainer-script-calls-systemctl" "$scratch/lintian.log"; then
  fail "lintian: a program without a manual page, or a maintainer script calling systemctl itself"
fi
# Built with Debian's hardening flags: lintian's hardening notes (shown with -I) stay silent.
lintian -I --tags hardening-no-fortify-functions,hardening-no-bindnow,hardening-no-pie,hardening-no-relro \
  "$app" "$server" >"$scratch/hardening.log" 2>&1 || true
if grep -q hardening "$scratch/hardening.log"; then cat "$scratch/hardening.log" >&2; fail "hardening notes"; fi
echo "both packages are complete"
