#!/usr/bin/env bash
# check-logic-headers.sh COMPILER INCLUDE_DIR SOURCE_LIST
# Lists every header each logic source includes, directly or not, and fails on any
# Qt, X11, Wayland, XKB or PulseAudio header (or on a source that does not preprocess alone).
set -u
compiler=$1 include_dir=$2 list=$3
status=0
while IFS= read -r source; do
  [ -n "$source" ] || continue
  case "$source" in *.h) continue ;; esac
  case "$source" in /*) ;; *) source="$include_dir/$source" ;; esac
  if ! deps=$("$compiler" -std=c++20 -M -I"$include_dir" "$source" 2>&1); then
    echo "logic source does not build on its own: $source" >&2
    echo "$deps" | head -5 >&2
    status=1
    continue
  fi
  bad=$(printf '%s\n' "$deps" | tr ' \\' '\n\n' | grep -E '/(X11|pulse|xcb|xkbcommon|qt5|qt6)/|/wayland-[a-z-]+\.h$|/Qt[A-Za-z]+/|/Qt[A-Za-z]*$' | sort -u)
  if [ -n "$bad" ]; then
    echo "logic source includes platform headers: $source" >&2
    printf '  %s\n' $bad >&2
    status=1
  fi
done <"$list"
exit $status
