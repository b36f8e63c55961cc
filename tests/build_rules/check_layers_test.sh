#!/usr/bin/env bash
# The layer check passes on the real sources and fails on each kind of wrong include:
# upwards, between siblings that do not build on each other, and from an interface; and
# on a file in a folder it has no rule for. A file named here that does not exist yet
# (platform/kde) is made with the include alone.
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
  mkdir -p "$(dirname "$scratch/src/$file")"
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
ui/menu/menu_handler.cpp|ui/settings/settings_controller.h|the menu reaching the Settings window
ui/settings/settings_controls.cpp|ui/menu/menu_handler.h|the Settings window reaching the menu
dictation/delivery.cpp|platform/x11/x11_clipboard.h|the logic reaching a platform implementation
platform/x11/x11_clipboard.cpp|platform/wayland/wayland_clipboard.h|X11 reaching Wayland
platform/wayland/wayland_keyboard.cpp|platform/x11/x11_keyboard.h|Wayland reaching X11
platform/portal/portal_shortcut_tap.cpp|platform/wayland/wayland_keyboard.h|the portal reaching Wayland
platform/portal/portal_shortcut_tap.cpp|platform/x11/x11_event_tap.h|the portal reaching X11
platform/kde/kde_shortcuts.cpp|platform/x11/x11_keyboard.h|a KDE service reaching X11
platform/kde/kde_shortcuts.cpp|platform/wayland/wayland_accessibility.h|a KDE service reaching Wayland
platform/xkb/xkb_keycodes.cpp|platform/x11/x11_key_state.h|the key code table reaching a desktop
platform/desktop/clipboard_types.cpp|platform/wayland/wayland_data_control.h|what the desktops share reaching one of them
platform/x11/x11_event_tap.cpp|platform/qt/qt_event_loop.h|a desktop reaching Qt
platform/pulse/pulse_recorder.cpp|platform/net/curl_session.h|one service reaching another
platform/gnome/gnome_shortcuts.cpp|platform/result.h|a folder the check has no rule for
CASES
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
