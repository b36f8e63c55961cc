#!/usr/bin/env bash
# The per-user install of the built bundle, and its removal (run.sh --install, --uninstall).
#   install-user.sh install     copies build/Zelvo.app to ~/.local/lib/zelvo/Zelvo.app (an
#                               installed copy is replaced in one step), links zelvo and
#                               zelvo-ctl into ~/.local/bin, puts the desktop entry and the icon
#                               under $XDG_DATA_HOME, points a switched-on login item at the
#                               installed copy, and starts it in place of a running Zelvo
#                               (with no display, that is left to run.sh)
#   install-user.sh uninstall   stops the installed copy and removes what the install put in
#                               place, its login item and the folders it made; the preferences
#                               and models stay
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZELVO_BUILD_DIR:-$PWD/build}
# The bundle to install: the build's, or another copy (the tests').
bundle=${ZELVO_INSTALL_FROM:-$build/Zelvo.app}
tool=$build/tools/zelvo-install

absolute() { case "$1" in /*) return 0 ;; *) return 1 ;; esac; }
absolute "${HOME:-}" || { echo "install: HOME is not an absolute path" >&2; exit 1; }
data=$HOME/.local/share
if [ -n "${XDG_DATA_HOME:-}" ] && absolute "$XDG_DATA_HOME"; then data=$XDG_DATA_HOME; fi
config=$HOME/.config
if [ -n "${XDG_CONFIG_HOME:-}" ] && absolute "$XDG_CONFIG_HOME"; then config=$XDG_CONFIG_HOME; fi

lib=$HOME/.local/lib/zelvo
installed=$lib/Zelvo.app
bin=$HOME/.local/bin
autostart=$config/autostart/zelvo.desktop
# The folders the install made, deepest last, so that removing it leaves the home as it was.
made=$lib/installed-folders

[ -x "$tool" ] || { echo "install: $tool is missing (build the zelvo-install target)" >&2; exit 1; }
app_id=$(cat "$build/packaging/app-id")
entry=$data/applications/$app_id.desktop
icon=$data/icons/hicolor/scalable/apps/$app_id.svg

# The running daemon of this user, found as zelvo-ctl finds it: "PID EXECUTABLE", or nothing.
running_daemon() {
  local pid exe
  [ -d /tmp/zelvo ] && [ ! -L /tmp/zelvo ] && [ -f /tmp/zelvo/helper-pid ] || return 0
  pid=$(head -c 32 /tmp/zelvo/helper-pid)
  [[ $pid =~ ^[1-9][0-9]*$ ]] || return 0
  [ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$(id -u)" ] || return 0
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 0
  exe=${exe% (deleted)}
  [ "${exe##*/}" = zelvo ] || return 0
  echo "$pid $exe"
}

gone() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

stop_daemon() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 300; i++)); do
    gone "$pid" && return 0
    sleep 0.1
  done
  echo "install: Zelvo (PID $pid) did not stop within 30 seconds" >&2
  return 1
}

# mkdir -p that notes each folder it makes in the record (which is inside the first).
make_folder() {
  local path=$1 missing=()
  while [ ! -d "$path" ]; do
    missing=("$path" "${missing[@]}")
    path=$(dirname "$path")
  done
  for path in "${missing[@]}"; do mkdir -m 0755 "$path"; done
  for path in "${missing[@]}"; do [ "$path" = "$lib" ] || echo "$path" >>"$made"; done
}

# A link of ours, or nothing at all, is replaced; a file of the user's own is not.
link() {
  local target=$1 name=$2
  if [ -e "$name" ] && [ ! -L "$name" ]; then
    echo "install: $name exists and is not a link; left as it is" >&2
    return 0
  fi
  ln -sfn "$target" "$name"
}

install_bundle() {
  [ -x "$bundle/bin/zelvo" ] || { echo "install: $bundle is not built" >&2; exit 1; }
  make_folder "$lib"
  touch "$made"
  make_folder "$bin"
  make_folder "$(dirname "$entry")"
  make_folder "$(dirname "$icon")"
  # The daemon's first start makes the autostart folder for its login item.
  local autostart_folder
  autostart_folder=$(dirname "$autostart")
  [ -d "$autostart_folder" ] || grep -qxF "$autostart_folder" "$made" || echo "$autostart_folder" >>"$made"

  # What an install that was stopped halfway left (the user's own folders, never through a link).
  find "$lib" -mindepth 1 -maxdepth 1 -name '.Zelvo.app.install-??????' -type d -user "$(id -u)" -exec rm -rf {} +
  local stage
  stage=$(mktemp -d "$lib/.Zelvo.app.install-XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  cp -a "$bundle/." "$stage/"
  # Writable by its owner alone, as an update requires of it.
  chmod -R go-w "$stage"
  chmod 0755 "$stage"
  local before
  before=$(running_daemon)
  if [ -e "$installed" ]; then
    "$tool" exchange "$installed" "$stage"
  else
    mv -T "$stage" "$installed"
  fi
  trap - EXIT

  link "$installed/bin/zelvo" "$bin/zelvo"
  link "$installed/bin/zelvo-ctl" "$bin/zelvo-ctl"
  "$tool" desktop-entry "$build/packaging/share/applications/$app_id.desktop" "$entry" "$installed/bin/zelvo"
  install -m 0644 "$build/packaging/share/icons/hicolor/scalable/apps/$app_id.svg" "$icon"
  if [ "$("$tool" login-item "$autostart" "$installed/bin/zelvo" "$installed/share/zelvo/icons/AppIcon.svg")" = rewritten ]; then
    echo "install: the login item starts $installed/bin/zelvo"
  fi
  echo "install: Zelvo is installed in $installed"

  if [ -n "$before" ]; then
    echo "install: stopping the running Zelvo (PID ${before%% *})"
    stop_daemon "${before%% *}"
  fi
  if [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ]; then return 0; fi
  setsid -f "$installed/bin/zelvo" </dev/null >/dev/null 2>&1
  local i now
  for ((i = 0; i < 300; i++)); do
    now=$(running_daemon)
    if [ "${now#* }" = "$installed/bin/zelvo" ]; then
      echo "install: Zelvo is running (PID ${now%% *})"
      return 0
    fi
    sleep 0.1
  done
  echo "install: Zelvo did not start; see /tmp/zelvo/helper.log" >&2
  return 1
}

uninstall_bundle() {
  local now
  now=$(running_daemon)
  if [ -n "$now" ] && [ "${now#* }" = "$installed/bin/zelvo" ]; then
    echo "install: stopping Zelvo (PID ${now%% *})"
    stop_daemon "${now%% *}"
  fi
  if [ "$("$tool" remove-login-item "$autostart" "$installed/bin/zelvo")" = removed ]; then
    echo "install: removed the login item"
  fi
  local name
  for name in "$bin/zelvo" "$bin/zelvo-ctl"; do
    if [ -L "$name" ] && [[ $(readlink "$name") == "$installed/"* ]]; then rm -f "$name"; fi
  done
  rm -f "$entry" "$icon"
  local folders=()
  [ -f "$made" ] && mapfile -t folders <"$made"
  rm -rf "$installed" "$lib"/.Zelvo.app.install-* "$made"
  rmdir "$lib" 2>/dev/null || true
  # Deepest first; a folder that holds anything else now stays.
  local i
  for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
    rmdir "${folders[i]}" 2>/dev/null || true
  done
  echo "install: Zelvo is uninstalled (the preferences and models in $config/zelvo stay)"
}

case "${1:-}" in
  install) install_bundle ;;
  uninstall) uninstall_bundle ;;
  *) echo "usage: install-user.sh install|uninstall" >&2; exit 2 ;;
esac
