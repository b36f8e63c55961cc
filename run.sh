#!/usr/bin/env bash
# Sets everything up, then starts Zelvo. In a shell without a display it first
# starts a headless desktop (Xvfb, a window manager, a tray, a sound server with a
# virtual microphone) and says how to reach it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
app=$PWD/build/Zelvo.app/bin/zelvo

if [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi

state=$(mktemp -d /tmp/zelvo-desktop-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# Xvfb picks a free display and writes its number to the descriptor.
exec 3<> >(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 3>&3 &
pids+=($!)
read -r -t 20 number <&3 || { echo "run: Xvfb did not start (see $state/xvfb.log)" >&2; exit 1; }
exec 3<&-
export DISPLAY=":$number"
openbox >"$state/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
  --transparent false --SetDockType true >"$state/trayer.log" 2>&1 &
pids+=($!)

if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR="$state/runtime"
  mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native" \
    -L "module-null-sink sink_name=vmic sink_properties=device.description=Virtual-Microphone" \
    -L "module-null-sink sink_name=speakers sink_properties=device.description=Speakers" \
    >"$state/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source vmic.monitor >/dev/null 2>&1 || true
  pactl set-default-sink speakers >/dev/null 2>&1 || true
  # Silence keeps the virtual microphone live, as a real one is: an idle null sink
  # hands a recording no audio until something plays into it.
  pacat --playback --device=vmic --latency-msec=10 --format=s16le --rate=16000 --channels=1 </dev/zero \
    >/dev/null 2>&1 &
  pids+=($!)
fi

cat <<MSG
Zelvo is starting in a headless desktop.
  DISPLAY=$DISPLAY${PULSE_SERVER:+  PULSE_SERVER=$PULSE_SERVER}
  Look at it:      DISPLAY=$DISPLAY import -window root screen.png
  Speak into it:   ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER }paplay --device=vmic speech.wav
  Dictate:         kill -USR1 \$(cat /tmp/zelvo/helper-pid); ...; kill -USR2 \$(cat /tmp/zelvo/helper-pid)
  Its log:         tail -f /tmp/zelvo/helper.log
  Stop it:         Control-C here, or kill \$(cat /tmp/zelvo/helper-pid)
MSG
"$app" &
pids+=($!)
wait "${pids[-1]}"
