#!/usr/bin/env bash
# The real daemon from the build's bundle, on the desktop of $DISPLAY with a private HOME
# holding the tests' model: the time from its launch to its log's ready line, then its
# memory and wake-ups while it idles, beside a bare tray icon program started with it.
# Writes NAME=value lines to the file given. /tmp/zelvo must be this run's alone.
#   daemon_idle.sh BUILD_DIR OUTPUT
set -euo pipefail
build=$1 output=$2
bundle=$build/Zelvo.app
model=$build/tests/recognition/test-model.bin
starts=5 idle_seconds=60 settle_seconds=10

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

now_ns() { date +%s%N; }

# Launches the daemon; its pid in $daemon, nanoseconds from launch to the ready line in $took.
launch_daemon() {
  rm -rf /tmp/zelvo
  local start deadline
  start=$(now_ns)
  HOME=$home "$bundle/bin/zelvo" >"$home/daemon.out" 2>&1 &
  daemon=$!
  pids+=("$daemon")
  deadline=$((SECONDS + 30))
  until grep -q 'Daemon ready' /tmp/zelvo/helper.log 2>/dev/null; do
    kill -0 "$daemon" 2>/dev/null || { echo "daemon_idle: the daemon ended" >&2; cat "$home/daemon.out" >&2; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "daemon_idle: no ready line within 30 s" >&2; exit 1; }
    sleep 0.001
  done
  took=$(($(now_ns) - start))
}

stop_daemon() {
  kill -TERM "$daemon"
  wait "$daemon" || true
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$daemon" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# Context switches of all the process's threads, voluntary ones (a thread blocked and was
# woken) and all.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 }
         END { print v, v + n }'
}

# Resident and private KiB from smaps_rollup.
memory() {
  awk '/^Rss:/ { r = $2 } /^Private_(Clean|Dirty):/ { p += $2 } END { print r, p }' /proc/"$1"/smaps_rollup
}

times=()
for ((i = 0; i < starts; i++)); do
  launch_daemon
  times+=("$took")
  stop_daemon
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$((starts / 2 + 1))p" <<<"$sorted")

# The idle run: the daemon and the bare tray program side by side from the same moment.
"$build/bench/zelvo_bare_tray" "$bundle/share/zelvo/icons/AppIcon.svg" >"$home/tray.out" 2>&1 &
tray=$!
pids+=("$tray")
launch_daemon
until grep -q ready "$home/tray.out"; do
  kill -0 "$tray" 2>/dev/null || { echo "daemon_idle: the bare tray program ended" >&2; cat "$home/tray.out" >&2; exit 1; }
  sleep 0.01
done
sleep "$settle_seconds"
read -r daemon_wakeups_0 daemon_switches_0 < <(switches "$daemon")
read -r tray_wakeups_0 tray_switches_0 < <(switches "$tray")
sleep $((idle_seconds - settle_seconds))
read -r daemon_wakeups_1 daemon_switches_1 < <(switches "$daemon")
read -r tray_wakeups_1 tray_switches_1 < <(switches "$tray")
read -r daemon_rss daemon_private < <(memory "$daemon")
read -r tray_rss tray_private < <(memory "$tray")
interval=$((idle_seconds - settle_seconds))
grep -q 'Daemon ready' /tmp/zelvo/helper.log

{
  echo "startup_runs=$starts"
  echo "startup_ms_all=$(printf '%s\n' "${times[@]}" | awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1e6 }')"
  echo "startup_median_ms=$(awk -v t="$median" 'BEGIN { printf "%.1f", t / 1e6 }')"
  echo "idle_seconds=$idle_seconds"
  echo "wakeup_interval_seconds=$interval"
  echo "daemon_threads=$(awk '/^Threads:/ { print $2 }' /proc/"$daemon"/status)"
  echo "tray_threads=$(awk '/^Threads:/ { print $2 }' /proc/"$tray"/status)"
  echo "daemon_rss_kib=$daemon_rss"
  echo "daemon_private_kib=$daemon_private"
  echo "tray_rss_kib=$tray_rss"
  echo "tray_private_kib=$tray_private"
  awk -v a="$daemon_wakeups_0" -v b="$daemon_wakeups_1" -v s="$interval" 'BEGIN { printf "daemon_wakeups_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$daemon_switches_0" -v b="$daemon_switches_1" -v s="$interval" 'BEGIN { printf "daemon_switches_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$tray_wakeups_0" -v b="$tray_wakeups_1" -v s="$interval" 'BEGIN { printf "tray_wakeups_per_s=%.2f\n", (b - a) / s }'
  awk -v a="$tray_switches_0" -v b="$tray_switches_1" -v s="$interval" 'BEGIN { printf "tray_switches_per_s=%.2f\n", (b - a) / s }'
} >"$output"
