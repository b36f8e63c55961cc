#!/usr/bin/env bash
# The logic must build without Qt, X11 or PulseAudio headers: the check passes on the
# real logic sources and fails on a source that reaches X11 through another header.
set -u
check=$1 compiler=$2 src=$3 sources=$4
"$check" "$compiler" "$src" "$sources" || { echo "FAIL: the logic pulls in a platform header"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/core"
printf '#pragma once\n#include <X11/Xlib.h>\n' >"$scratch/core/innocent.h"
printf '#include "core/innocent.h"\nint f() { return 0; }\n' >"$scratch/core/uses_it.cpp"
echo "$scratch/core/uses_it.cpp" >"$scratch/list.txt"
if "$check" "$compiler" "$scratch" "$scratch/list.txt" 2>/dev/null; then
  echo "FAIL: an indirect X11 include went unnoticed"
  exit 1
fi
echo "1 passed, 0 failed"
