#!/usr/bin/env bash
# A private headless GNOME desktop: mutter on its headless backend with one virtual monitor and
# XWayland, a private session bus, GNOME's portals (xdg-desktop-portal-gnome behind
# xdg-desktop-portal), a test keyboard on the seat, and the PulseAudio server of
# scripts/sound-server.sh. Each piece answers before the next one starts.
#
#   headless-gnome.sh [--no-sound-server] [--gnome-shell]                 prints how to reach it, then stays
#   headless-gnome.sh [--no-sound-server] [--gnome-shell] -- COMMAND...   runs the command in it
#
#   --gnome-shell  the whole shell (gnome-shell --headless, mutter inside it) in place of bare mutter: it
#                  needs some system bus, and is given an empty one of its own; it starts in the
#                  overview, which is closed before anything else comes; its notification service
#                  (org.freedesktop.Notifications) is started, as the bus would start it on demand
#
# The report is lines NAME=value (WAYLAND_DISPLAY as an absolute path, DISPLAY and XAUTHORITY of
# mutter's XWayland, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP, PULSE_SERVER,
# KEYBOARD), then a line "ready"; a command gets them in its environment instead.
# KEYBOARD is a FIFO that types what is written to it (scripts/desktop-keyboard.py's commands,
# one a line, each noted in KEYBOARD.log once typed) through mutter's own remote-desktop
# interface: a test's keyboard, never the product's. It exists before any window maps, as on
# mutter a window has the focus only while a keyboard does.
# The compositor picks its X display number itself and the daemon's paths are fixed, so this runs
# in mount and network namespaces of its own (those of tests/support/isolate.sh when it runs in
# them already; when it makes its own, the report adds NAMESPACE_PID for nsenter -m -n).
# Once ready, SIGUSR1 kills xdg-desktop-portal outright, as a crash would, and SIGUSR2 starts it
# again; each then reports a line "portal=stopped" or "portal=ready".
# Everything started here is stopped when the script ends: on SIGTERM, SIGINT or SIGHUP,
# when the command ends, on a failed start, or when a piece of the desktop dies.
# shellcheck disable=SC2317 # the conditions and the cleanup are called indirectly
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
if [ "${ZELVO_ISOLATED:-}" != 1 ] && [ -z "${ZELVO_DESKTOP_NAMESPACE:-}" ]; then
  ZELVO_DESKTOP_NAMESPACE=own exec "$here/../tests/support/isolate.sh" "$0" "$@"
fi

sound=true compositor=mutter
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sound-server) sound=false ;;
    --gnome-shell) compositor=gnome-shell ;;
    --) shift; break ;;
    *) echo "usage: headless-gnome.sh [--no-sound-server] [--gnome-shell] [-- COMMAND...]" >&2
       exit 2 ;;
  esac
  shift
done

ready_seconds=20
state=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-gnome-XXXXXX")
pids=() names=()
# shellcheck source=scripts/desktop-processes.sh
. "$here/desktop-processes.sh"
# shellcheck source=scripts/desktop-session.sh
. "$here/desktop-session.sh"

cleanup() {
  trap '' INT TERM HUP
  halt_all
  # The bus forks away from us.
  [ -z "$bus_pid" ] || kill -TERM "$bus_pid" 2>/dev/null || true
  [ -z "$system_bus_pid" ] || kill -TERM "$system_bus_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# shellcheck source=scripts/sound-server.sh
. "$here/sound-server.sh"

unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
report=()
namespace=${ZELVO_DESKTOP_NAMESPACE:-}
unset ZELVO_DESKTOP_NAMESPACE
[ "$namespace" != own ] || [ "${ZELVO_ISOLATED:-}" != 1 ] || report+=("NAMESPACE_PID=$$")
export XDG_RUNTIME_DIR=$state/runtime XDG_CURRENT_DESKTOP=GNOME
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# XWayland's sockets; a fresh /tmp has no folder for them.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix

start_session_bus
report+=("DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS")

system_bus_pid=''
if [ "$compositor" = gnome-shell ]; then
  # The shell asks logind and UPower on the system bus and ends when it finds none; an empty
  # bus of its own answers that neither is there. It takes logind for running wherever
  # /run/systemd has seats, which a container's image may hold from its build.
  system_bus_pid=$(dbus-daemon --session --address="unix:path=$state/system-bus" --fork --print-pid \
    2>"$state/system-bus.log") || fail "the shell's system bus did not start" system-bus
  [ ! -d /run/systemd ] || [ "${ZELVO_ISOLATED:-}" != 1 ] || mount -t tmpfs tmpfs /run/systemd
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$state/system-bus
fi
start mutter "$compositor" --headless --wayland --virtual-monitor 1280x800 --wayland-display=wayland-0
mutter=$last
wayland_socket() { [ -S "$XDG_RUNTIME_DIR/wayland-0" ]; }
# mutter starts XWayland at once on the first free display and names it in its log.
x_display() {
  DISPLAY=$(grep -o 'Using public X11 display :[0-9]*' "$state/mutter.log" | head -n 1 | grep -o ':[0-9]*') &&
    XAUTHORITY=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name '.mutter-Xwaylandauth.*' | head -n 1) &&
    [ -n "$XAUTHORITY" ]
}
x_answers() { DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY xdpyinfo >/dev/null 2>&1; }
await "$mutter" wayland_socket || fail "mutter opened no Wayland socket" mutter
await "$mutter" x_display || fail "mutter started no XWayland" mutter
await "$mutter" x_answers || fail "XWayland on $DISPLAY does not answer" mutter
export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-0 DISPLAY XAUTHORITY
if [ "$compositor" = gnome-shell ]; then
  shell_started() { grep 'GNOME Shell started' "$state/mutter.log" >/dev/null; }
  overview_closed() {
    dbus-send --print-reply --dest=org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Set \
      string:org.gnome.Shell string:OverviewActive variant:boolean:false >/dev/null 2>&1 &&
      dbus-send --print-reply --dest=org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Get \
        string:org.gnome.Shell string:OverviewActive 2>/dev/null | grep 'boolean false' >/dev/null
  }
  await "$mutter" shell_started || fail "gnome-shell did not start" mutter
  await "$mutter" overview_closed || fail "gnome-shell's overview does not close" mutter
  # What the session bus starts on demand in a real session: the shell's own service behind
  # org.freedesktop.Notifications, which hands the notifications to the shell.
  start notifications /usr/bin/gjs /usr/share/gnome-shell/org.gnome.Shell.Notifications
  await "$last" bus_has org.freedesktop.Notifications || fail "gnome-shell's notification service did not start" notifications
fi
report+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "DISPLAY=$DISPLAY" "XAUTHORITY=$XAUTHORITY"
  "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "XDG_CURRENT_DESKTOP=GNOME")

start_accessibility_bus
start_keyboard mutter
report+=("KEYBOARD=$KEYBOARD")

# The frontend makes an interface only for the backends it finds on the bus when it starts.
start portal-gnome /usr/libexec/xdg-desktop-portal-gnome
await "$last" bus_has org.freedesktop.impl.portal.desktop.gnome ||
  fail "xdg-desktop-portal-gnome did not take its name" portal-gnome
start_portal RemoteDesktop gnome gtk

pulse='' keep_alive=''
if $sound; then
  start_sound_server
  report+=("PULSE_SERVER=$PULSE_SERVER")
fi

offer_portal_restart "$@"
run_or_serve "$@"
