#!/usr/bin/env bash
# A private headless KDE Plasma desktop: KWin on its virtual backend with XWayland, a private
# session bus, KDE's portals (xdg-desktop-portal-kde behind xdg-desktop-portal), a test
# keyboard, and the PulseAudio server of scripts/sound-server.sh. KWin and the portal write
# their settings into folders of this run. Each piece answers before the next one starts.
#
#   headless-kde.sh [--no-sound-server] [--kwin-copy PATH]                 prints how to reach it, then stays
#   headless-kde.sh [--no-sound-server] [--kwin-copy PATH] -- COMMAND...   runs the command in it
#
# The packaged kwin_wayland carries a file capability (cap_sys_resource) that a machine whose
# bounding set lacks it refuses to run, even for root; a plain copy runs. The copy is kept at
# PATH (by default ${XDG_CACHE_HOME:-~/.cache}/zelvo/kwin_wayland) and made again when the
# packaged one changes.
# The report is lines NAME=value (WAYLAND_DISPLAY as an absolute path, DISPLAY of KWin's
# XWayland, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP, PULSE_SERVER,
# KEYBOARD), then a line "ready"; a command gets them in its environment instead.
# KEYBOARD is a FIFO that types what is written to it (scripts/desktop-keyboard.py's commands,
# one a line, each noted in KEYBOARD.log once typed) through the RemoteDesktop portal, which
# KDE grants with no dialog; a session the portal ends is started again.
# It runs in mount and network namespaces of its own, as headless-gnome.sh does. Once ready,
# SIGUSR1 kills xdg-desktop-portal outright, as a crash would, and SIGUSR2 starts it again;
# each then reports a line "portal=stopped" or "portal=ready". Everything started here is
# stopped as the other headless desktops stop theirs.
# shellcheck disable=SC2317 # the conditions and the cleanup are called indirectly
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
if [ "${ZELVO_ISOLATED:-}" != 1 ] && [ -z "${ZELVO_DESKTOP_NAMESPACE:-}" ]; then
  ZELVO_DESKTOP_NAMESPACE=own exec "$here/../tests/support/isolate.sh" "$0" "$@"
fi

sound=true kwin=${XDG_CACHE_HOME:-$HOME/.cache}/zelvo/kwin_wayland
while [ $# -gt 0 ]; do
  case "$1" in
    --no-sound-server) sound=false ;;
    --kwin-copy) kwin=$2; shift ;;
    --) shift; break ;;
    *) echo "usage: headless-kde.sh [--no-sound-server] [--kwin-copy PATH] [-- COMMAND...]" >&2
       exit 2 ;;
  esac
  shift
done

ready_seconds=20
state=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-kde-XXXXXX")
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
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# shellcheck source=scripts/sound-server.sh
. "$here/sound-server.sh"

if ! cmp -s /usr/bin/kwin_wayland "$kwin"; then
  mkdir -p "$(dirname "$kwin")"
  # cp drops the file capability; the rename keeps a run that starts meanwhile off a half copy.
  { cp /usr/bin/kwin_wayland "$kwin.$$" && mv -f "$kwin.$$" "$kwin"; } ||
    fail "cannot copy kwin_wayland to $kwin" kwin-copy
fi

unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
report=()
namespace=${ZELVO_DESKTOP_NAMESPACE:-}
unset ZELVO_DESKTOP_NAMESPACE
[ "$namespace" != own ] || [ "${ZELVO_ISOLATED:-}" != 1 ] || report+=("NAMESPACE_PID=$$")
export XDG_RUNTIME_DIR=$state/runtime XDG_CURRENT_DESKTOP=KDE
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# XWayland's sockets; a fresh /tmp has no folder for them.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
desktop_dirs=(HOME="$state/kde" XDG_CONFIG_HOME="$state/kde/config" XDG_DATA_HOME="$state/kde/data"
  XDG_CACHE_HOME="$state/kde/cache")
mkdir -m 0700 "$state/kde"

start_session_bus
report+=("DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS")

start kwin env "${desktop_dirs[@]}" "$kwin" --virtual --no-lockscreen --width 1280 --height 800 \
  --socket wayland-0 --xwayland
kwin_pid=$last
wayland_socket() { [ -S "$XDG_RUNTIME_DIR/wayland-0" ]; }
# KWin starts XWayland at once on the first free display, named on its command line.
x_display() {
  local xwayland
  xwayland=$(pgrep -P "$kwin_pid" -x Xwayland | head -n 1) && [ -n "$xwayland" ] &&
    DISPLAY=$(tr '\0' '\n' <"/proc/$xwayland/cmdline" | grep -x ':[0-9]*' | head -n 1) && [ -n "$DISPLAY" ]
}
x_answers() { DISPLAY=$DISPLAY xdpyinfo >/dev/null 2>&1; }
await "$kwin_pid" wayland_socket || fail "KWin opened no Wayland socket" kwin
await "$kwin_pid" x_display || fail "KWin started no XWayland" kwin
await "$kwin_pid" x_answers || fail "XWayland on $DISPLAY does not answer" kwin
export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/wayland-0 DISPLAY
report+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "DISPLAY=$DISPLAY" "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
  "XDG_CURRENT_DESKTOP=KDE")

start_accessibility_bus
# Its program lies in a folder named after the architecture; the bus's service file names it.
# It needs Qt's Wayland platform (qtwayland5), which it does not depend on.
portal_kde=$(sed -n 's/^Exec=//p' /usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service)
start portal-kde env "${desktop_dirs[@]}" QT_QPA_PLATFORM=wayland "$portal_kde"
await "$last" bus_has org.freedesktop.impl.portal.desktop.kde ||
  fail "xdg-desktop-portal-kde did not take its name" portal-kde
start_portal RemoteDesktop kde
start_keyboard portal
report+=("KEYBOARD=$KEYBOARD")

pulse='' keep_alive=''
if $sound; then
  start_sound_server
  report+=("PULSE_SERVER=$PULSE_SERVER")
fi

offer_portal_restart "$@"
run_or_serve "$@"
