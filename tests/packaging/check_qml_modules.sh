#!/usr/bin/env bash
# Every QML module the window imports, directly or through the modules it imports (Qt's own controls
# pull in more of Qt's modules), is installed here, is installed by scripts/bootstrap and is named in
# the veltopid package's Depends. A module nobody declares shows up as a window that cannot load one
# of its screens or dialogs on a user's machine.
#
# Usage: check_qml_modules.sh SOURCE_DIR
set -euo pipefail
cd "$1"

fail=0
qml_dir=$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_QML 2>/dev/null ||
  echo "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/qml")
bootstrap=$(sed -n '/^packages=(/,/^)/p' scripts/bootstrap | sed 's/#.*//')
depends=$(sed -n '/CPACK_DEBIAN_APP_PACKAGE_DEPENDS/,/")/p' packaging/packages.cmake)

# The modules the application's own QML files import (their own module VeltoPid aside).
mapfile -t pending < <(grep -rhoE '^import +[A-Za-z][A-Za-z0-9_.]*' src --include='*.qml' |
  awk '{print $2}' | grep -v '^VeltoPid$' | sort -u)
declare -A seen=()
while [ ${#pending[@]} -gt 0 ]; do
  module=${pending[0]}
  pending=("${pending[@]:1}")
  [ -n "${seen[$module]:-}" ] && continue
  seen[$module]=1
  qmldir="$qml_dir/${module//.//}/qmldir"
  if [ ! -f "$qmldir" ]; then
    echo "FAIL: QML module $module is not installed ($qmldir missing)" >&2
    fail=1
    continue
  fi
  package=$(dpkg -S "$qmldir" 2>/dev/null | head -n1 | cut -d: -f1)
  if [ -z "$package" ]; then
    echo "FAIL: no Debian package owns the QML module $module" >&2
    fail=1
  else
    # Whole names only: qml6-module-qtqml is not qml6-module-qtqml-models.
    listed="(^|[[:space:],|(\"])$package([[:space:],|)\\\"]|$)"
    grep -qE -- "$listed" <<<"$bootstrap" ||
      { echo "FAIL: scripts/bootstrap does not install $package (QML module $module)" >&2; fail=1; }
    grep -qE -- "$listed" <<<"$depends" ||
      { echo "FAIL: the veltopid package does not depend on $package (QML module $module)" >&2; fail=1; }
    echo "$module: $package"
  fi
  # What this module needs in turn; optional imports are styles and plug-ins chosen at run time.
  while read -r keyword dependency _; do
    case $keyword in
      depends | import) pending+=("$dependency") ;;
    esac
  done < <(grep -E '^(depends|import) ' "$qmldir" || true)
done

# Image formats the window reads through Qt's plug-ins: SVG icons, WebP originals and the animated WebP
# of an animation, which AnimatedImage plays. JPEG, PNG and GIF come with Qt Gui itself.
plugins=$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null ||
  echo "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins")
for format in svg webp; do
  plugin="$plugins/imageformats/libq$format.so"
  if [ ! -f "$plugin" ]; then
    echo "FAIL: the $format image format plug-in is not installed ($plugin missing)" >&2
    fail=1
    continue
  fi
  package=$(dpkg -S "$plugin" 2>/dev/null | head -n1 | cut -d: -f1)
  listed="(^|[[:space:],|(\"])$package([[:space:],|)\\\"]|$)"
  grep -qE -- "$listed" <<<"$bootstrap" ||
    { echo "FAIL: scripts/bootstrap does not install $package (image format $format)" >&2; fail=1; }
  grep -qE -- "$listed" <<<"$depends" ||
    { echo "FAIL: the veltopid package does not depend on $package (image format $format)" >&2; fail=1; }
  echo "image format $format: $package"
done
exit $fail
