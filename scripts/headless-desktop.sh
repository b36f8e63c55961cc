#!/usr/bin/env bash
# A private headless desktop: Xvfb on a free display, openbox, trayer as the tray host, and
# a PulseAudio server whose default source is a virtual microphone (the monitor of the null
# sink "vmic", kept live with silence as a real microphone is) and whose default sink is a
# separate null sink, "speakers". Each piece answers before the next one starts.
#
#   headless-desktop.sh [OPTION...]                 prints how to reach it, then stays until stopped
#   headless-desktop.sh [OPTION...] -- COMMAND...   runs the command in it and ends with the command
#
#   --reuse              keep the caller's display when DISPLAY is set (then with no window manager
#                        or tray of ours) and the caller's sound server when one answers
#   --no-window-manager  --no-tray  --no-sound-server
#
# The report is lines NAME=value (DISPLAY, and PULSE_SERVER and XDG_RUNTIME_DIR where this
# script chose them), then a line "ready"; a command gets them in its environment instead.
# Once ready, SIGUSR1 kills the sound server outright, as a crash would, and SIGUSR2 starts
# it again on the same socket; each then reports a line "sound-server=stopped" or
# "sound-server=ready".
# Everything started here is stopped when the script ends: on SIGTERM, SIGINT or SIGHUP,
# when the command ends, on a failed start, or when a piece of the desktop dies.
# shellcheck disable=SC2317 # the conditions and the cleanup are called indirectly
set -euo pipefail

reuse=false window_manager=true tray=true sound=true
while [ $# -gt 0 ]; do
  case "$1" in
    --reuse) reuse=true ;;
    --no-window-manager) window_manager=false ;;
    --no-tray) tray=false ;;
    --no-sound-server) sound=false ;;
    --) shift; break ;;
    *) echo "usage: headless-desktop.sh [--reuse] [--no-window-manager] [--no-tray] [--no-sound-server] [-- COMMAND...]" >&2
       exit 2 ;;
  esac
  shift
done

ready_seconds=20
state=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-desktop-XXXXXX")
pids=() names=()
# shellcheck source=scripts/desktop-processes.sh
. "$(dirname "$(readlink -f "$0")")/desktop-processes.sh"

cleanup() {
  trap '' INT TERM HUP
  halt_all
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

displayed() { grep -qx '[0-9][0-9]*' "$state/display"; }
x_answers() { xdpyinfo >/dev/null 2>&1; }
wm_announced() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
probe_reparented() {
  xwininfo -name zelvo-desktop-probe -tree 2>/dev/null | grep 'Parent window id:' | grep -qv '(the root window)'
}
# Whether a window mapped now gets managed (reparented) within a second or so: a window
# manager announces itself before it manages windows, and one mapped meanwhile stays unmanaged.
window_gets_managed() {
  local probe tries=0 managed=false
  start probe-window xmessage -name zelvo-desktop-probe -title zelvo-desktop-probe -geometry +0+0 probe
  probe=$last
  while kill -0 "$probe" 2>/dev/null && [ "$tries" -lt 25 ]; do
    if probe_reparented; then managed=true; break; fi
    tries=$((tries + 1))
    sleep 0.05
  done
  finish "$probe"
  $managed
}
root_watched() {
  xprop -root -f ZELVO_DESKTOP_PROBE 8s -set ZELVO_DESKTOP_PROBE 1 &&
    grep -q '(ZELVO_DESKTOP_PROBE)' "$state/root-events.log"
}
tray_announced() { grep -q '(MANAGER)' "$state/root-events.log"; }
# shellcheck source=scripts/sound-server.sh
. "$(dirname "$(readlink -f "$0")")/sound-server.sh"

report=()
if ! $reuse || [ -z "${DISPLAY:-}" ]; then
  unset DISPLAY
  # Xvfb writes the number of the free display it took once it accepts clients.
  start xvfb Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$state/display"
  xvfb=$last
  await "$xvfb" displayed || fail "Xvfb did not report a display" xvfb
  DISPLAY=":$(cat "$state/display")"
  export DISPLAY
  await "$xvfb" x_answers || fail "the X server on $DISPLAY does not answer" xvfb

  if $window_manager; then
    start openbox openbox --sm-disable
    openbox=$last
    await "$openbox" wm_announced || fail "openbox did not start" openbox
    await "$openbox" window_gets_managed || fail "openbox manages no window" openbox
  fi

  if $tray; then
    # A tray host announces the selection it took with a MANAGER message to the root window.
    start root-events xev -root -event structure -event property
    watcher=$last
    await "$watcher" root_watched || fail "cannot watch the root window" root-events
    xprop -root -remove ZELVO_DESKTOP_PROBE || true
    start trayer trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
      --transparent false --SetDockType true
    await "$last $watcher" tray_announced || fail "trayer did not take the system tray selection" trayer
    finish "$watcher"
  fi
fi
report+=("DISPLAY=$DISPLAY")

if [ ! -d "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$state/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  report+=("XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR")
fi

pulse='' keep_alive=''
if $sound && ! { $reuse && pulse_answers; }; then
  start_sound_server
  report+=("PULSE_SERVER=$PULSE_SERVER")
fi

if [ $# -eq 0 ] && [ -n "$pulse" ]; then
  trap '[ -z "$pulse" ] || kill_sound_server; pulse=; echo sound-server=stopped' USR1
  trap '[ -n "$pulse" ] || start_sound_server; echo sound-server=ready' USR2
fi
run_or_serve "$@"
