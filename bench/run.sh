#!/usr/bin/env bash
# Builds and runs the benchmarks. Without a sound server, starts a private one whose
# default source is a null sink's monitor, kept busy with silence as a live microphone is;
# without a display, a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."
ZELVO_BUILD_QUIET=1 ./scripts/setup.sh >/dev/null
state=$(mktemp -d /tmp/zelvo-bench-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$state"' EXIT
if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR=$state PULSE_SERVER=unix:$state/native
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-native-protocol-unix socket=$state/native" -L "module-null-sink sink_name=vmic" \
    >"$state/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-source vmic.monitor
  pacat --playback --device=vmic --latency-msec=10 --format=s16le --rate=16000 --channels=1 </dev/zero &
  pids+=($!)
  # An idle null sink hands a new capture stream its first audio only after a second or
  # two; measure once the silence is flowing, as a live microphone's audio would be.
  for _ in $(seq 100); do [ -n "$(pactl list short sink-inputs)" ] && break; sleep 0.05; done
  { timeout 5 parec --device=vmic.monitor --raw 2>/dev/null | head -c 32000 >/dev/null; } || true
fi
if [ -z "${DISPLAY:-}" ]; then
  exec 3<> >(:)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 3>&3 &
  pids+=($!)
  read -r -t 20 number <&3
  exec 3<&-
  export DISPLAY=":$number"
fi
./build/bench/zelvo_bench "$@"
