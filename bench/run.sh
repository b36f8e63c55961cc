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
# (bench/threads.sh, outside the namespaces: it needs no desktop) on all the usable
# processors, then on the first four and the first two alone (tiny and base): about
# twenty minutes more. The report carries those sections from the last such run either way.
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
sections=()
for cpus in all 4 2; do
  out=$build/bench-threads-$cpus
  if [ "${ZELVO_BENCH_THREADS:-0}" != 0 ]; then
    if [ $cpus = all ]; then
      "$root/bench/threads.sh" "$build" "$out"
    else
      # The first CPUs of this process's own mask.
      first=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n $cpus | paste -sd,)
      ZELVO_BENCH_MODELS="tiny base" taskset -c "$first" "$root/bench/threads.sh" "$build" "$out"
    fi
  fi
  sections+=("$out/threads.md")
done
"$root/bench/report.sh" "$results/benchmarks.json" "$results/daemon.txt" "${sections[@]}" >"$root/bench/REPORT.md.partial"
mv "$root/bench/REPORT.md.partial" "$root/bench/REPORT.md"
echo "run.sh: wrote bench/REPORT.md"
