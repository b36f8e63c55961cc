#!/usr/bin/env bash
# The layer check passes on the real sources and fails on each kind of wrong include:
# upwards, between siblings that do not build on each other, and from an interface.
set -u
check=$1 src=$2
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }

"$check" "$src" && ok || bad "the real sources break the layers"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# file that gets the include | the include | why it is wrong
while IFS='|' read -r file include why; do
  rm -rf "$scratch/src"
  cp -r "$src" "$scratch/src"
  printf '#include "%s"\n' "$include" >>"$scratch/src/$file"
  if out=$("$check" "$scratch/src" 2>&1); then
    bad "$why went unnoticed ($file includes $include)"
  elif ! grep -qF "$file" <<<"$out"; then
    bad "$why: the message does not name $file: $out"
  else
    ok
  fi
done <<'CASES'
core/log.cpp|ui/menu/menu_handler.h|core reaching up into the user interface
hotkey/push_to_talk.cpp|ui/settings/settings_controller.h|a subsystem reaching up into the user interface
models/store.cpp|server/supervision.h|a subsystem reaching a sibling that builds on it
platform/keyboard.h|core/log.h|an interface header including anything but interfaces
platform/fake/fake_platform.cpp|dictation/delivery.h|a fake reaching a subsystem
ui/menu/menu_handler.cpp|app/daemon.h|the user interface reaching start-up
dictation/delivery.cpp|platform/x11/x11_clipboard.h|the logic reaching a platform implementation
CASES
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
