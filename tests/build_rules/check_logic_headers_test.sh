#!/usr/bin/env bash
# The logic must build without Qt, X11, Wayland or PulseAudio headers: the check passes on
# the real logic sources and fails on a source that reaches one through another header.
set -u
check=$1 compiler=$2 src=$3 sources=$4
"$check" "$compiler" "$src" "$sources" || { echo "FAIL: the logic pulls in a platform header"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/core"
passed=0
for header in X11/Xlib.h wayland-client.h xkbcommon/xkbcommon.h; do
  printf '#pragma once\n#include <%s>\n' "$header" >"$scratch/core/innocent.h"
  printf '#include "core/innocent.h"\nint f() { return 0; }\n' >"$scratch/core/uses_it.cpp"
  echo "$scratch/core/uses_it.cpp" >"$scratch/list.txt"
  if "$check" "$compiler" "$scratch" "$scratch/list.txt" 2>/dev/null; then
    echo "FAIL: an indirect include of $header went unnoticed"
    exit 1
  fi
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
