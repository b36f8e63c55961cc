#!/usr/bin/env bash
# Builds and runs every benchmark and writes bench/REPORT.md from this run: the benchmark
# binary's figures (google-benchmark JSON) and the real daemon's start-up, idle memory and
# wake-ups (bench/daemon_idle.sh). Everything runs in namespaces of its own
# (tests/support/isolate.sh: a fresh /tmp and loopback, so that /tmp/zelvo and port 8178
# are this run's alone) on a private headless desktop with a tray host and a virtual
# microphone (scripts/headless-desktop.sh). Takes about three minutes.
#   run.sh                        everything, and the report
#   run.sh BENCHMARK_ARGUMENT...  only the benchmark binary with these arguments
#                                 (--benchmark_filter=Download, ...), no report
# With ZELVO_BENCH_THREADS=1 it also measures the recognition server's threads
# (bench/threads.sh, outside the namespaces: it needs no desktop; about ten minutes more);
# the report carries that section from the last such run either way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${ZELVO_BUILD_DIR:-$root/build}
results=$build/bench-results

if [ "${1:-}" = "--inside" ]; then
  shift
  if [ -z "${ZELVO_ISOLATED:-}" ] && { [ -e /tmp/zelvo ] || (: </dev/tcp/127.0.0.1/8178) 2>/dev/null; }; then
    echo "run.sh: no private namespaces, and /tmp/zelvo or port 8178 is in use: another daemon runs" >&2
    exit 1
  fi
  # The download and its plain copy on the build's disk, not on the fresh /tmp's memory.
  mkdir -p "$results/tmp"
  export TMPDIR=$results/tmp
  [ $# -eq 0 ] || exec "$build/bench/zelvo_bench" "$@"
  "$build/bench/zelvo_bench" --benchmark_out="$results/benchmarks.json" --benchmark_out_format=json
  "$root/bench/daemon_idle.sh" "$build" "$results/daemon.txt"
  exit 0
fi

case "$build/" in
  /tmp/*) echo "run.sh: the build directory must not be under /tmp (the run gets a fresh /tmp)" >&2; exit 1 ;;
esac
ZELVO_BUILD_QUIET=1 ./scripts/setup.sh bundle zelvo_bench zelvo_bare_tray zelvo_test_model make_sized_model \
  zelvo_recognition_threads >/dev/null
rm -rf "$results"
mkdir -p "$results"
# The desktop's own pieces and its temporary files stay inside the namespaces.
env -u DISPLAY -u PULSE_SERVER -u TMPDIR "$root/tests/support/isolate.sh" \
  "$root/scripts/headless-desktop.sh" -- "$root/bench/run.sh" --inside "$@"
[ $# -eq 0 ] || exit 0
[ "${ZELVO_BENCH_THREADS:-0}" = 0 ] || "$root/bench/threads.sh" "$build" "$build/bench-threads"
"$root/bench/report.sh" "$results/benchmarks.json" "$results/daemon.txt" "$build/bench-threads/threads.md" \
  >"$root/bench/REPORT.md.partial"
mv "$root/bench/REPORT.md.partial" "$root/bench/REPORT.md"
echo "run.sh: wrote bench/REPORT.md"
