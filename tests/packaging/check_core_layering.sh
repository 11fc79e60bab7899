#!/usr/bin/env bash
# Usage: check_core_layering.sh SRC CORE-SOURCES WINDOW-HEADERS CLI
# Fails when a file of the core includes a header of Qt Gui, Qml or Quick or a header of the window's
# library, or when the command line is linked against one of those Qt libraries.
set -euo pipefail
src=$1 core_list=$2 window_list=$3 cli=$4
status=0
mapfile -t core < <(grep -v '^$' "$core_list" | grep -E '\.(h|cpp)$' | grep -v '^/')
[ "${#core[@]}" -gt 20 ] || { echo "core_layering: the list of core files is missing or short" >&2; exit 1; }
toolkit='#include *[<"](Qt(Gui|Qml|Quick|QuickControls2|Widgets|QuickTest)/|qpa/|Q(Gui|Qml|Quick|JS)[A-Za-z]*[>"])'
if grep -nE "$toolkit" "${core[@]/#/$src/}"; then
  echo "core_layering: the core includes the window's toolkit (above)" >&2
  status=1
fi
while read -r header; do
  [ -n "$header" ] || continue
  header=${header#"$src/"}
  if grep -nF "#include \"$header\"" "${core[@]/#/$src/}"; then
    echo "core_layering: the core includes $header of the window's library (above)" >&2
    status=1
  fi
done <"$window_list"
if ldd "$cli" | grep -E 'libQt6(Gui|Qml|Quick|QuickControls2|OpenGL)\.so'; then
  echo "core_layering: veltopid-cli loads the window's toolkit (above)" >&2
  status=1
fi
exit $status
