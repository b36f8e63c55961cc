#!/usr/bin/env bash
# check-logic-headers.sh COMPILER INCLUDE_DIR SOURCE_LIST
# Lists every header each logic source includes, directly or not, and fails on any
# Qt, X11, Wayland, XKB or PulseAudio header (or on a source that does not preprocess alone).
set -u
compiler=$1 include_dir=$2 list=$3
# shellcheck source=tools/header-check.sh
. "$(dirname "$0")/header-check.sh"
check_included_headers "$list" "$include_dir" \
  '/(X11|pulse|xcb|xkbcommon|qt5|qt6)/|/wayland-[a-z-]+\.h$|/Qt[A-Za-z]+/|/Qt[A-Za-z]*$' \
  "logic source includes platform headers" "$compiler" -I"$include_dir"
