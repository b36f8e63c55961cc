# The session pieces the headless GNOME and KDE desktops share: the session bus, the portal
# frontend and the test keyboard. Sourced after desktop-processes.sh, with $state, $here and
# $XDG_RUNTIME_DIR set.
# shellcheck shell=bash disable=SC2317,SC2154 # called indirectly; the caller sets the variables

bus_pid=''
# A private bus every user may use, with no services to start on demand: what answers on
# it is what was started here, and stops with it.
start_session_bus() {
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
  await "$bus_pid" bus_answers || fail "the session bus does not answer" bus
}
bus_answers() {
  dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
}
bus_has() {
  dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null |
    grep 'boolean true' >/dev/null
}

# The accessibility bus, through which the tests find windows and press their buttons as a
# person would; GTK applications join it by themselves.
start_accessibility_bus() {
  start accessibility /usr/libexec/at-spi-bus-launcher
  await "$last" bus_has org.a11y.Bus || fail "at-spi-bus-launcher did not take its name" accessibility
}

# xdg-desktop-portal, once the desktop's backend is on the bus: it makes its interfaces from
# the backends it finds when it starts. It sees only the backends named (the files of
# /usr/share/xdg-desktop-portal/portals), as on a machine with only that desktop: this one
# falls back to any installed backend for an interface the desktop's own lacks, and would
# offer KDE's GlobalShortcuts on GNOME. Ready once it offers the interface given.
start_portal() {
  portal_interface=org.freedesktop.portal.$1
  local backend
  shift
  mkdir -p "$state/portals"
  for backend in "$@"; do ln -sf "/usr/share/xdg-desktop-portal/portals/$backend.portal" "$state/portals/"; done
  start_portal_frontend
}
start_portal_frontend() {
  start portal env XDG_DESKTOP_PORTAL_DIR="$state/portals" /usr/libexec/xdg-desktop-portal
  portal=$last
  portal_offers() {
    dbus-send --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
      org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null |
      grep "interface name=\"$portal_interface\"" >/dev/null
  }
  await "$portal" portal_offers || fail "xdg-desktop-portal offers no $portal_interface" portal
}

# Once ready and with no command: SIGUSR1 kills the portal frontend outright, as a crash would
# (every portal session ends), and SIGUSR2 starts it again; each then reports a line
# "portal=stopped" or "portal=ready".
offer_portal_restart() {
  [ $# -eq 0 ] || return 0
  trap '[ -z "$portal" ] || { kill -KILL "$portal"; finish "$portal"; }; portal=; echo portal=stopped' USR1
  trap '[ -n "$portal" ] || start_portal_frontend; echo portal=ready' USR2
}

# The test keyboard, typing what is written into the FIFO $KEYBOARD (scripts/desktop-keyboard.py).
start_keyboard() {
  export KEYBOARD=$state/keyboard
  mkfifo "$KEYBOARD"
  # Read and write: no writer's close ever reads as the end.
  # shellcheck disable=SC2016 # the inner shell expands it
  start keyboard sh -c 'exec /usr/bin/python3 "$1" "$2" <>"$3"' keyboard "$here/desktop-keyboard.py" "$1" "$KEYBOARD"
  keyboard_ready() { grep -x ready "$state/keyboard.log" >/dev/null; }
  await "$last" keyboard_ready || fail "the test keyboard did not start" keyboard
}
