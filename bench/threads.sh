#!/usr/bin/env bash
# Measures whisper-server's encoder per thread count, for models of whisper's real sizes
# (random weights, tools/make_sized_model.cpp, written once into the cache) on 5 s and
# 20 s of speech. Each run is a fresh server with one request; the figure is the
# server's own "encode time ... ms per run" from the timings it prints as it exits (two
# encoder runs per request: the language detection and the transcription). The rounds
# interleave the thread counts, so that a change in the machine's load falls on all of
# them alike. Writes the raw runs and a Markdown section for bench/REPORT.md.
#   threads.sh BUILD_DIR OUT_DIR [--report-only]
# ZELVO_BENCH_ROUNDS and ZELVO_BENCH_MODELS change what runs; --report-only writes the
# section again from OUT_DIR/threads.txt, the runs of the last measurement.
set -euo pipefail
build=$1 out=$2 only_report=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ZELVO_BENCH_ROUNDS:-3}
models=${ZELVO_BENCH_MODELS:-tiny base small}
port=${ZELVO_BENCH_PORT:-18478}
server=$build/Zelvo.app/bin/whisper-server
cache=${ZELVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo}/bench-models-v1

fail() { echo "threads.sh: $1" >&2; exit 1; }
[ -x "$server" ] || fail "no $server (build the bundle)"
mkdir -p "$out" "$cache"
for model in $models; do
  [ -s "$cache/$model.bin" ] || "$build/tools/make_sized_model" "$model" "$cache/$model.bin"
done

# Speech: espeak-ng's sentence, padded with silence to 5 s, and four of them to 20 s.
audio=$out/audio
mkdir -p "$audio"
espeak-ng -w "$audio/sentence.wav" "The quick brown fox jumps over the lazy dog. Then it runs into the forest."
sox "$audio/sentence.wav" -r 16000 -c 1 -b 16 "$audio/5.wav" pad 0 5 trim 0 5 2>/dev/null
sox "$audio/sentence.wav" "$audio/sentence.wav" "$audio/sentence.wav" "$audio/sentence.wav" \
  -r 16000 -c 1 -b 16 "$audio/20.wav" pad 0 20 trim 0 20 2>/dev/null

usable=$(nproc)
if [ "$only_report" = --report-only ]; then
  rounds=$(awk '$4 > r { r = $4 } END { print r }' "$out/threads.txt")
  models=$(awk '!seen[$1]++ { print $1 }' "$out/threads.txt" | tr '\n' ' ')
fi
chosen=$("$build/bench/zelvo_recognition_threads")
counts=$(printf '%s\n' 1 2 4 8 "$usable" "$chosen" | sort -n -u | tr '\n' ' ')

# One server, one request: prints "ENCODE_MS REQUEST_MS".
measure() {
  local model=$1 seconds=$2 threads=$3 log=$out/server.log pid request encode
  "$server" --host 127.0.0.1 --port "$port" --model "$cache/$model.bin" --threads "$threads" \
    --no-timestamps --language auto >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$pid" 2>/dev/null || fail "the server did not start: $(tail -3 "$log")"
    sleep 0.1
  done
  request=$(curl -sS -o /dev/null -w '%{time_total}' -F "file=@$audio/$seconds.wav;type=audio/wav" \
    -F response_format=text "http://127.0.0.1:$port/inference")
  kill -TERM "$pid"
  wait "$pid" || true
  encode=$(sed -n 's/.*encode time = .*( *\([0-9.]*\) ms per run).*/\1/p' "$log")
  [ -n "$encode" ] || fail "no encode time in the server's log: $(tail -3 "$log")"
  echo "$encode $(awk -v s="$request" 'BEGIN { printf "%.1f", s * 1000 }')"
}

raw=$out/threads.txt
if [ "$only_report" != --report-only ]; then
  : >"$raw"
  for round in $(seq "$rounds"); do
    # A rotated order each round: no count always runs first, or last.
    order=$(echo $counts | tr ' ' '\n' | awk -v r="$round" '{ a[NR] = $0 } END { for (i = 0; i < NR; i++) print a[(i + r) % NR + 1] }')
    for model in $models; do
      for seconds in 5 20; do
        for threads in $order; do
          echo "$model $seconds $threads $round $(measure "$model" "$seconds" "$threads")" >>"$raw"
        done
      done
    done
  done
  cut -d' ' -f1-3 /proc/loadavg >"$out/load.txt"
fi

# The Markdown section: per model and length, each count's median encoder time with the
# lowest and highest of the rounds and the median request; then the fastest count, and
# whether its range overlaps the next lower count's (the spread hides the difference).
summary() {
  awk -v m="$1" -v s="$2" -v counts="$counts" -v chosen="$chosen" '
    function sort(a, n,   i, j, x) {
      for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    }
    function median(a, n) { sort(a, n); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    $1 == m && $2 == s { k = $3; n[k]++; e[k, n[k]] = $5; r[k, n[k]] = $6 }
    END {
      c = split(counts, t, " ")
      for (i = 1; i <= c; i++) {
        k = t[i]; delete a; delete b
        for (j = 1; j <= n[k]; j++) { a[j] = e[k, j]; b[j] = r[k, j] }
        med[k] = median(a, n[k]); lo[k] = a[1]; hi[k] = a[n[k]]; req[k] = median(b, n[k])
        printf " %.0f (%.0f–%.0f), %.0f |", med[k], lo[k], hi[k], req[k]
        if (best == "" || med[k] < med[best]) { best = k; bi = i }
      }
      hidden = bi > 1 && lo[t[bi - 1]] <= hi[best]
      printf " %s%s | %.2f×, %.2f× |\n", best, hidden ? " (overlaps " t[bi - 1] ")" : "", med[chosen] / med[8],
        req[chosen] / req[8]
    }' "$raw"
}

{
  echo "## Recognition threads on $usable usable processors"
  echo
  echo "Written by \`bench/threads.sh\` on $(date -u -r "$raw" +%FT%TZ): $usable usable processors (of $(nproc --all); $(lscpu | awk -F: '/^Thread\(s\) per core/ { gsub(/ /, "", $2); print $2 }') thread(s) a core), load average"
  echo "$(cat "$out/load.txt" 2>/dev/null || echo unknown) after the runs (the machine is shared). Models of whisper tiny, base and small's real"
  echo "dimensions with random weights (\`tools/make_sized_model\`), $rounds rounds with the thread counts interleaved, a fresh"
  echo "server and one request a run. Each cell: the encoder's time per run from the server's own timings in ms, median"
  echo "(lowest–highest of the rounds), then the whole request's median in ms. whisper.cpp pads every window to 30 s, so the"
  echo "5 s and 20 s recordings cost the encoder alike. \"Fastest\" is the count with the lowest median, and which lower"
  echo "count's range overlaps its own; the last column is the daemon's choice here, $chosen threads, against the old fixed 8"
  echo "(medians; below 1 is faster)."
  echo
  printf '| Model | Audio |'
  for t in $counts; do [ "$t" = 1 ] && printf ' 1 thread |' || printf ' %s threads |' "$t"; done
  echo ' Fastest | Chosen ÷ 8: encoder, request |'
  printf '|---|---|'
  for _ in $counts; do printf -- '---|'; done
  echo '---|---|'
  for model in $models; do
    for seconds in 5 20; do
      printf '| %s | %s s |' "$model" "$seconds"
      summary "$model" "$seconds"
    done
  done
} >"$out/threads.md"
echo "threads.sh: wrote $out/threads.md" >&2
