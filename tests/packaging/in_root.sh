#!/usr/bin/env bash
# The steps of the package's test inside the clean root (tests/packaging/in_namespace.sh):
#   in_root.sh install|run|remove
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
user=dictator
home=/home/$user
log=/tmp/zelvo/helper.log
timeout=120

fail() {
  echo "FAILED: $*" >&2
  [ ! -f "$log" ] || { echo "--- $log" >&2; cat "$log" >&2; }
  [ ! -f /tmp/zelvo/server.log ] || { echo "--- server.log" >&2; cat /tmp/zelvo/server.log >&2; }
  exit 1
}
# Waits for a command to succeed, up to $timeout seconds.
await() {
  local what=$1 i
  shift
  for ((i = 0; i < timeout * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "$what (after ${timeout}s)"
}
logged() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME="$home" USER="$user" LOGNAME="$user" \
    PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1000 DISPLAY=:0 PULSE_SERVER=unix:/run/user/1000/pulse/native \
    ZELVO_STAND_IN_DIR=/tmp/stand-in LC_ALL=C.UTF-8 "$@"
}

install_package() {
  if dpkg-query -W -f='${Status}' libqt6widgets6 2>/dev/null | grep -q installed; then
    fail "the clean root has Qt already, so the package's dependencies would go untested"
  fi
  # Offline: the network namespace has only its loopback, and what the package pulls was
  # fetched into the apt cache when the root was made. (apt's --no-download would say the
  # same, but bookworm's apt then loses the path of a local package it installs in steps.)
  apt-get install -y -q /tmp/zelvo_*.deb >/tmp/apt-install.log 2>&1 ||
    { cat /tmp/apt-install.log >&2; fail "apt-get install of the package failed"; }
  for pulled in libqt6widgets6 libqt6svg6 qt6-wayland libcanberra-pulse libsodium23 libarchive13; do
    dpkg-query -W -f='${Status}' "$pulled" | grep -q 'install ok installed' || fail "$pulled was not pulled in"
  done
  [ "$(readlink -f /usr/bin/zelvo)" = /usr/lib/zelvo/Zelvo.app/bin/zelvo ] || fail "/usr/bin/zelvo does not lead to the bundle"
  [ -x /usr/bin/zelvo-ctl ] || fail "no /usr/bin/zelvo-ctl"
  dpkg-query -L zelvo | sort >/var/lib/zelvo-test-files
  useradd --create-home --uid 1000 --user-group --shell /bin/bash "$user"
}

run_daemon() {
  mkdir -p /run/user/1000/pulse && chmod 0700 /run/user/1000 /run/user/1000/pulse
  chown -R "$user:$user" /run/user/1000
  as_user Xvfb :0 -nolisten tcp -screen 0 1280x800x24 >/tmp/xvfb.log 2>&1 &
  await "Xvfb did not start" test -S /tmp/.X11-unix/X0
  # The virtual microphone: the monitor of a null sink that the test plays into.
  as_user pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    -L "module-native-protocol-unix auth-anonymous=1 socket=/run/user/1000/pulse/native" \
    -L "module-null-sink sink_name=vmic" -L "module-null-sink sink_name=speakers" >/tmp/pulse.log 2>&1 &
  await "PulseAudio did not answer" as_user pactl info >/dev/null 2>&1
  as_user pactl set-default-sink speakers
  as_user pactl set-default-source vmic.monitor

  # A model where the daemon looks for one; the stand-in does not read it.
  as_user mkdir -p "$home/.config/zelvo/models" /tmp/stand-in
  as_user sh -c "echo stand-in >'$home/.config/zelvo/models/ggml-tiny.bin' &&
    ln -s ggml-tiny.bin '$home/.config/zelvo/models/current.bin' && echo 'Typed from the package.' >/tmp/stand-in/answer.txt"

  as_user zelvo >/tmp/zelvo.out 2>&1 &
  local started=$! daemon
  await "the daemon never got ready" logged "Daemon ready"
  daemon=$(cat /tmp/zelvo/helper-pid)
  await "the recognition server never listened" grep -q listening /tmp/zelvo/server.log
  local server
  server=$(cat /tmp/zelvo/server-pid)
  [ "$(readlink "/proc/$server/exe")" = /usr/lib/zelvo/Zelvo.app/bin/whisper-server ] ||
    fail "the recognition server is not the bundle's: $(readlink "/proc/$server/exe")"

  as_user zelvo-ctl start || fail "zelvo-ctl start failed"
  await "no recording started" logged "Recording started"
  as_user paplay --device=vmic /tmp/tone.wav || fail "could not play into the virtual microphone"
  as_user zelvo-ctl stop || fail "zelvo-ctl stop failed"
  await "no transcript" logged "Whisper response: 'Typed from the package.'"
  await "the transcript was not pasted" logged "Pasted via XTest"

  # A second start hands over to the running daemon.
  local again
  again=$(as_user zelvo 2>&1) || fail "a second start failed: $again"
  [ "$again" = "Zelvo is already running (PID $daemon): showing its Settings" ] || fail "a second start said: $again"

  # The login item of a packaged copy starts the package's command.
  local entry=$home/.config/autostart/zelvo.desktop
  await "no login item" test -f "$entry"
  grep -qx 'Exec="/usr/bin/zelvo"' "$entry" || fail "the login item starts something else: $(cat "$entry")"
  grep -qx 'TryExec=/usr/bin/zelvo' "$entry" || fail "the login item has no TryExec: $(cat "$entry")"

  kill -TERM "$daemon"
  wait "$started" || fail "the daemon ended with status $?"
  [ ! -e "/proc/$server" ] || fail "the recognition server outlived the daemon"
}

remove_package() {
  apt-get remove -y -q zelvo >/tmp/apt-remove.log 2>&1 || { cat /tmp/apt-remove.log >&2; fail "apt-get remove failed"; }
  [ "$(dpkg-query -W -f='${db:Status-Status}' zelvo 2>/dev/null || echo not-installed)" = not-installed ] ||
    fail "dpkg still knows zelvo: $(dpkg-query -W -f='${Status}' zelvo)"
  local left=()
  while read -r path; do
    [ "$path" != /. ] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A directory other packages have files in stays.
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
    left+=("$path")
  done </var/lib/zelvo-test-files
  [ ${#left[@]} -eq 0 ] || fail "the package left ${left[*]}"
  [ -f "$home/.config/zelvo/models/ggml-tiny.bin" ] || fail "the user's models went with the package"
  [ -f "$home/.config/zelvo/preferences.json" ] || fail "the user's preferences went with the package"
}

case "$1" in
  install) install_package ;;
  run) run_daemon ;;
  remove) remove_package ;;
  *) echo "usage: in_root.sh install|run|remove" >&2; exit 2 ;;
esac
