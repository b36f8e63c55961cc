#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/), runs each over its seeds and its
# regression inputs, then fuzzes each for a while, as many at once as there are cores.
# Fails on a crash, a broken promise, a leak, an input that runs too long or takes too
# much memory; the input that did it is left in build-fuzz/artifacts/.
#   test-fuzz.sh [SECONDS [TARGET...]]   fuzzes each target (default: all) SECONDS (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(model_list pid_file version transcript bundle_manifest unarchive)

build=$root/build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_FUZZ=ON \
    >/dev/null
fi
ninja -C "$build" ${ZELVO_BUILD_QUIET:+--quiet} "${targets[@]/%/_fuzzer}"

# The corpus each run grows stays in the build folder for the next run.
corpus=$build/corpus artifacts=$build/artifacts logs=$build/logs
mkdir -p "$artifacts" "$logs"
limits=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

fuzz() {
  local name=$1 fuzzer=$build/fuzz/$1_fuzzer inputs=() words=()
  mkdir -p "$corpus/$name"
  [ -f "$root/fuzz/dictionaries/$name.dict" ] && words=(-dict="$root/fuzz/dictionaries/$name.dict")
  for input in "$root/fuzz/seeds/$name"/* "$root/fuzz/regressions/$name"/*; do
    [ -f "$input" ] && inputs+=("$input")
  done
  {
    "$fuzzer" "${limits[@]}" -artifact_prefix="$artifacts/$name-" "${inputs[@]}" &&
      "$fuzzer" "${limits[@]}" "${words[@]}" -artifact_prefix="$artifacts/$name-" -max_total_time="$seconds" \
        "$corpus/$name" "$root/fuzz/seeds/$name"
  } >"$logs/$name.log" 2>&1
}

jobs=$(nproc)
declare -A pids=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz "$name" &
  pids[$name]=$!
done

status=0
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$logs/$name.log" | tail -1)"
  else
    status=1
    echo "fuzz: $name FAILED (log: $logs/$name.log)" >&2
    tail -n 40 "$logs/$name.log" >&2
  fi
done
exit $status
