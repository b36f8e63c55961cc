#!/usr/bin/env bash
# A private headless Wayland desktop: sway on its headless backend with a config of its own,
# a keyboard on its seat, a private session bus, waybar as the tray host (and StatusNotifierWatcher), and the
# PulseAudio server of scripts/sound-server.sh. Each piece answers before the next one starts.
#
#   headless-wayland.sh [--no-sound-server]                 prints how to reach it, then stays until stopped
#   headless-wayland.sh [--no-sound-server] -- COMMAND...   runs the command in it and ends with the command
#
# The report is lines NAME=value (WAYLAND_DISPLAY as an absolute path, SWAYSOCK,
# XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER), then a line "ready"; a command
# gets them in its environment instead. Bindings are added at run time with swaymsg bindsym.
# sway refuses to run as root, so a root caller has it run as nobody; the clients stay root.
# Everything started here is stopped when the script ends: on SIGTERM, SIGINT or SIGHUP,
# when the command ends, on a failed start, or when a piece of the desktop dies.
# shellcheck disable=SC2317 # the conditions and the cleanup are called indirectly
set -euo pipefail

sound=true
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sound-server) sound=false ;;
    --) shift; break ;;
    *) echo "usage: headless-wayland.sh [--no-sound-server] [-- COMMAND...]" >&2
       exit 2 ;;
  esac
  shift
done

ready_seconds=20
state=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-wayland-XXXXXX")
# sway's user must reach its runtime directory inside.
chmod 0711 "$state"
pids=() names=()
# shellcheck source=scripts/desktop-processes.sh
. "$(dirname "$(readlink -f "$0")")/desktop-processes.sh"

bus_pid=''
cleanup() {
  trap '' INT TERM HUP
  halt_all
  # The bus forks away from us.
  [ -z "$bus_pid" ] || kill -TERM "$bus_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# shellcheck source=scripts/sound-server.sh
. "$(dirname "$(readlink -f "$0")")/sound-server.sh"

unset DISPLAY WAYLAND_DISPLAY SWAYSOCK DBUS_SESSION_BUS_ADDRESS
report=()
runtime=$state/runtime
mkdir -m 0700 "$runtime"
as_sway_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$runtime"
  as_sway_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
export XDG_RUNTIME_DIR=$runtime

# A private bus every user may use: sway's user and the root clients.
cat >"$state/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$state/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
bus_pid=$(dbus-daemon --config-file="$state/bus.conf" --fork --print-pid 2>"$state/bus.log") ||
  fail "dbus-daemon did not start" bus
export DBUS_SESSION_BUS_ADDRESS=unix:path=$state/bus
bus_answers() {
  dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
}
await "$bus_pid" bus_answers || fail "the session bus does not answer" bus
report+=("DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS")

cat >"$state/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1280x800 position 0 0 background #305070 solid_color
default_border normal
focus_follows_mouse no
xwayland disable
CONF
chmod 0644 "$state/sway.conf"
start sway env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_sway_user[@]}" sway --config "$state/sway.conf"
sway=$last
wayland_socket() {
  local socket
  for socket in "$runtime"/wayland-[0-9]*; do
    case "$socket" in *.lock) continue ;; esac
    [ -S "$socket" ] && WAYLAND_DISPLAY=$socket && return 0
  done
  return 1
}
sway_answers() {
  local socket
  for socket in "$runtime"/sway-ipc.*.sock; do
    [ -S "$socket" ] && SWAYSOCK=$socket && swaymsg -s "$socket" -t get_outputs 2>"$state/swaymsg.log" | grep HEADLESS >/dev/null && return 0
  done
  return 1
}
await "$sway" wayland_socket || fail "sway opened no Wayland socket" sway
await "$sway" sway_answers || fail "sway does not answer on its IPC socket" sway
export WAYLAND_DISPLAY SWAYSOCK
report+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "SWAYSOCK=$SWAYSOCK" "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR")

# The seat's keyboard, as a real desktop has one from the start: a client binds the seat's
# keyboard when it starts, so without one it would miss the keys of the first keyboard that
# appears later. wtype holds its virtual keyboard while it waits for text that never comes.
mkfifo "$state/keyboard-input"
# shellcheck disable=SC2016 # the inner shell expands it
start keyboard sh -c 'exec wtype - <>"$1"' keyboard "$state/keyboard-input"
keyboard=$last
seat_has_keyboard() {
  swaymsg -t get_inputs 2>/dev/null | grep '"type": "keyboard"' >/dev/null
}
await "$keyboard" seat_has_keyboard || fail "the seat got no keyboard" keyboard

mkdir "$state/waybar"
cat >"$state/waybar/config" <<'CONF'
{ "layer": "top", "position": "top", "height": 30, "modules-right": ["tray"], "tray": { "spacing": 4 } }
CONF
printf '* { font-size: 13px; }\nwindow#waybar { background: #202020; }\n' >"$state/waybar/style.css"
start waybar waybar --config "$state/waybar/config" --style "$state/waybar/style.css"
waybar=$last
host_registered() {
  dbus-send --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:IsStatusNotifierHostRegistered 2>/dev/null | grep "boolean true" >/dev/null
}
await "$waybar" host_registered || fail "waybar registered no StatusNotifierHost" waybar

pulse='' keep_alive=''
if $sound; then
  start_sound_server
  report+=("PULSE_SERVER=$PULSE_SERVER")
fi

run_or_serve "$@"
