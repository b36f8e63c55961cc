#!/usr/bin/env bash
# The real daemon from the build's bundle, on the desktop of $DISPLAY with a private HOME
# holding the tests' model, beside a bare tray icon program: each one's start-up to its
# first idle event loop with its tray icon shown, the starts taken in turns, then their
# memory and wake-ups while both idle side by side.
# Writes NAME=value lines to the file given. /tmp/zelvo must be this run's alone.
#   daemon_idle.sh BUILD_DIR OUTPUT
# ZELVO_BENCH_STARTS (7) and ZELVO_BENCH_IDLE_SECONDS (60) shorten a trial run.
set -euo pipefail
build=$1 output=$2
bundle=$build/Zelvo.app
model=$build/tests/recognition/test-model.bin
tray_program=$build/bench/zelvo_bare_tray
icon=$bundle/share/zelvo/icons/AppIcon.svg
starts=${ZELVO_BENCH_STARTS:-7} idle_seconds=${ZELVO_BENCH_IDLE_SECONDS:-60} settle_seconds=10

[ -x "$bundle/bin/zelvo" ] || { echo "daemon_idle: no bundle at $bundle" >&2; exit 1; }
[ -f "$model" ] || { echo "daemon_idle: no test model at $model" >&2; exit 1; }
if [ -e /tmp/zelvo ] && [ -z "${ZELVO_ISOLATED:-}" ]; then
  echo "daemon_idle: /tmp/zelvo exists: another daemon may be running" >&2
  exit 1
fi

home=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-bench-home-XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/.config/zelvo/models"
cp "$model" "$home/.config/zelvo/models/ggml-tiny.bin"
ln -s "$home/.config/zelvo/models/ggml-tiny.bin" "$home/.config/zelvo/models/current.bin"

# Without a process of its own, so that the polling below stays light beside the start
# it measures.
now_ns() { echo $((${EPOCHREALTIME/./} * 1000)); }
exec {never}<> <(:)
nap() { read -r -t 0.001 -u "$never" || true; }

# Waits until the process's tray icon is on screen and its event loop idle: a window of
# the process is mapped (the tray host has embedded it: the icon is shown) while its main
# thread waits in poll(2) (the event loop blocked for the next event). Seen from outside,
# alike for both programs, to within the poll's few milliseconds. Nanoseconds from start
# in $took; with "ready" as the third argument also to the daemon's ready line, in $ready.
await_idle_tray() {
  local pid=$1 start=$2 want_ready=${3:-} deadline=$((SECONDS + 30)) call seen lines
  ready=
  for (( ; ; )); do
    kill -0 "$pid" 2>/dev/null || { echo "daemon_idle: process $pid ended" >&2; return 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "daemon_idle: $pid not idle with its icon within 30 s" >&2; return 1; }
    seen=$(now_ns)
    if [ -n "$want_ready" ] && [ -z "$ready" ]; then
      mapfile -t lines 2>/dev/null </tmp/zelvo/helper.log || lines=()
      [[ "${lines[*]}" != *"Daemon ready"* ]] || ready=$((seen - start))
    fi
    call=
    read -r call _ </proc/"$pid"/syscall 2>/dev/null || true
    # poll or ppoll
    if { [ "$call" = 7 ] || [ "$call" = 271 ]; } && { [ -z "$want_ready" ] || [ -n "$ready" ]; } &&
      xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then
      took=$((seen - start))
      return 0
    fi
    nap
  done
}

# Launches the daemon; its pid in $daemon, nanoseconds from launch to the ready line in
# $ready and to its first idle loop with the icon shown in $took.
launch_daemon() {
  rm -rf /tmp/zelvo
  local start
  start=$(now_ns)
  HOME=$home "$bundle/bin/zelvo" >"$home/daemon.out" 2>&1 &
  daemon=$!
  pids+=("$daemon")
  await_idle_tray "$daemon" "$start" ready || { cat "$home/daemon.out" >&2; exit 1; }
}

# Launches the bare tray program, drawing the text given over its icon if any; its pid in
# $tray, the time as for the daemon in $took.
launch_tray() {
  local start
  start=$(now_ns)
  "$tray_program" "$icon" "$@" >"$home/tray.out" 2>&1 &
  tray=$!
  pids+=("$tray")
  await_idle_tray "$tray" "$start" || { cat "$home/tray.out" >&2; exit 1; }
}

stop_tray() {
  kill -TERM "$tray"
  wait "$tray" || true
  forget "$tray"
}

forget() {
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

stop_daemon() {
  kill -TERM "$daemon"
  wait "$daemon" || true
  forget "$daemon"
}

# Context switches of all the process's threads, voluntary ones (a thread blocked and was
# woken) and all.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 }
         END { print v, v + n }'
}

# Resident, private and private written (dirty) KiB from smaps_rollup. Clean private
# pages are file pages no other process maps at that moment, which moves with what else
# runs; the written ones are the process's alone whatever runs beside it.
memory() {
  awk '/^Rss:/ { r = $2 } /^Private_(Clean|Dirty):/ { p += $2 } /^Private_Dirty:/ { d = $2 } END { print r, p, d }' \
    /proc/"$1"/smaps_rollup
}

# What the daemon's start waits for before anything else of its own: the earlier
# installation's two services stopped, one systemctl run after the other, as it does.
legacy_cleanup() {
  local start label
  start=$(now_ns)
  for label in com.zelvo.helper com.zelvo.server; do
    /usr/bin/systemctl --user stop "$label" >/dev/null 2>&1 || true
  done
  took=$(($(now_ns) - start))
}

# The starts in turns, so that all meet the same load.
daemon_times=() ready_times=() tray_times=() text_times=() legacy_times=()
for ((i = 0; i < starts; i++)); do
  launch_tray
  tray_times+=("$took")
  stop_tray
  launch_tray en
  text_times+=("$took")
  stop_tray
  legacy_cleanup
  legacy_times+=("$took")
  launch_daemon
  daemon_times+=("$took")
  ready_times+=("$ready")
  stop_daemon
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }
milliseconds() { printf '%s\n' "$@" | awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1e6 }'; }

# The idle run: the bare tray program, the same drawing a language code on its icon, and
# the daemon side by side, started one after the other.
launch_tray en
text_tray=$tray
launch_tray
launch_daemon
sleep "$settle_seconds"
read -r daemon_wakeups_0 daemon_switches_0 < <(switches "$daemon")
read -r tray_wakeups_0 tray_switches_0 < <(switches "$tray")
sleep $((idle_seconds - settle_seconds))
read -r daemon_wakeups_1 daemon_switches_1 < <(switches "$daemon")
read -r tray_wakeups_1 tray_switches_1 < <(switches "$tray")
read -r daemon_rss daemon_private daemon_dirty < <(memory "$daemon")
read -r tray_rss tray_private tray_dirty < <(memory "$tray")
read -r text_rss text_private text_dirty < <(memory "$text_tray")
# Beside the output, for the report's account of where the resident pages lie.
cp /proc/"$daemon"/smaps "$output.daemon.smaps"
cp /proc/"$tray"/smaps "$output.tray.smaps"
interval=$((idle_seconds - settle_seconds))
grep -q 'Daemon ready' /tmp/zelvo/helper.log

{
  echo "startup_runs=$starts"
  echo "startup_ms_all=$(milliseconds "${daemon_times[@]}")"
  echo "startup_median_ms=$(milliseconds "$(median "${daemon_times[@]}")")"
  echo "tray_startup_ms_all=$(milliseconds "${tray_times[@]}")"
  echo "tray_startup_median_ms=$(milliseconds "$(median "${tray_times[@]}")")"
  echo "text_tray_startup_median_ms=$(milliseconds "$(median "${text_times[@]}")")"
  echo "legacy_cleanup_median_ms=$(milliseconds "$(median "${legacy_times[@]}")")"
  echo "ready_ms_all=$(milliseconds "${ready_times[@]}")"
  echo "ready_median_ms=$(milliseconds "$(median "${ready_times[@]}")")"
  echo "idle_seconds=$idle_seconds"
  echo "wakeup_interval_seconds=$interval"
  echo "daemon_threads=$(awk '/^Threads:/ { print $2 }' /proc/"$daemon"/status)"
  echo "tray_threads=$(awk '/^Threads:/ { print $2 }' /proc/"$tray"/status)"
  echo "daemon_rss_kib=$daemon_rss"
  echo "daemon_private_kib=$daemon_private"
  echo "tray_rss_kib=$tray_rss"
  echo "tray_private_kib=$tray_private"
  echo "daemon_private_dirty_kib=$daemon_dirty"
  echo "tray_private_dirty_kib=$tray_dirty"
  echo "text_tray_rss_kib=$text_rss"
  echo "text_tray_private_kib=$text_private"
  echo "text_tray_private_dirty_kib=$text_dirty"
  awk -v a="$daemon_wakeups_0" -v b="$daemon_wakeups_1" -v s="$interval" 'BEGIN { printf "daemon_wakeups_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$daemon_switches_0" -v b="$daemon_switches_1" -v s="$interval" 'BEGIN { printf "daemon_switches_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$tray_wakeups_0" -v b="$tray_wakeups_1" -v s="$interval" 'BEGIN { printf "tray_wakeups_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$tray_switches_0" -v b="$tray_switches_1" -v s="$interval" 'BEGIN { printf "tray_switches_per_s=%.2f\n", (b - a) / s }'
} >"$output"
