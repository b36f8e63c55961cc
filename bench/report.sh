#!/usr/bin/env bash
# Writes the benchmark report (Markdown, to standard output) from one run of bench/run.sh:
# google-benchmark's JSON output and daemon_idle.sh's NAME=value lines, then the
# recognition threads' sections of bench/threads.sh that have been written.
#   report.sh BENCHMARKS_JSON DAEMON_TXT [THREADS_MD...]
set -euo pipefail
json=$1 daemon=$2
shift 2

fail() { echo "report.sh: $1" >&2; exit 1; }

# One field of the benchmark whose name starts with the prefix; a benchmark that failed
# or is missing fails the report.
field() {
  local value
  value=$(jq -r --arg p "$1" --arg f "$2" '
    [.benchmarks[] | select(.name | startswith($p))] | first
    | if . == null then "missing" elif .error_occurred then "error: " + .error_message else .[$f] end' "$json")
  case "$value" in
    missing) fail "no benchmark $1 in $json" ;;
    error:*) fail "$1 failed: ${value#error: }" ;;
    null) fail "$1 has no $2" ;;
  esac
  echo "$value"
}

# A benchmark's real time per iteration in the unit asked for (ns, us, ms).
timed() {
  local value unit
  value=$(field "$1" real_time)
  unit=$(field "$1" time_unit)
  awk -v v="$value" -v from="$unit" -v to="$2" 'BEGIN {
    scale["ns"] = 1; scale["us"] = 1e3; scale["ms"] = 1e6; scale["s"] = 1e9
    printf "%.6g", v * scale[from] / scale[to] }'
}

value() {
  local line
  line=$(grep -m1 "^$1=" "$daemon") || fail "no $1 in $daemon"
  echo "${line#*=}"
}

fixed() { awk -v v="$1" -v d="$2" 'BEGIN { printf "%.*f", d, v }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }
minus() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { printf "%.*f", d, a - b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

press=$(timed BM_HotkeyPressToFirstAudio/ ms)
record=$(timed BM_RecordToFirstAudio/ ms)
stand_in=$(timed BM_HotkeyReleaseToPaste/real_server:0/ ms)
stand_in_curl=$(field BM_HotkeyReleaseToPaste/real_server:0/ curl_ms)
real=$(timed BM_HotkeyReleaseToPaste/real_server:1/ ms)
real_curl=$(field BM_HotkeyReleaseToPaste/real_server:1/ curl_ms)
tap_other=$(timed BM_TapCallbackOtherKey ns)
tap_hotkey=$(timed BM_TapCallbackHotkeyPressAndRelease ns)
tap_to_start=$(timed BM_HotkeyToRecordingStart/ us)
download_plain=$(field BM_DownloadAgainstPlainCopy/MiB:256/sha256:0/ download_MiB_per_s)
copy_plain=$(field BM_DownloadAgainstPlainCopy/MiB:256/sha256:0/ copy_MiB_per_s)
download_sha=$(field BM_DownloadAgainstPlainCopy/MiB:256/sha256:1/ download_MiB_per_s)
copy_sha=$(field BM_DownloadAgainstPlainCopy/MiB:256/sha256:1/ copy_MiB_per_s)
download_peak=$(field BM_DownloadMemory/ peak_rss_MiB)
download_before=$(field BM_DownloadMemory/ rss_before_MiB)

# Each step's end, from the release, in the same dictations as the total.
step() { field BM_HotkeyReleaseToPaste/real_server:0/ "$1"; }
stand_in_stopping=$(step stopping_ms)
stand_in_stopped=$(step stopped_ms)
stand_in_sent=$(step sent_ms)
stand_in_answered=$(step answered_ms)
stand_in_clipboard=$(step clipboard_ms)
stand_in_keystroke=$(step keystroke_ms)
stand_in_request=$(minus "$stand_in_answered" "$stand_in_sent" 2)
stand_in_own=$(minus "$stand_in" "$stand_in_curl" 2)
stand_in_goal=$(awk -v own="$stand_in_own" 'BEGIN {
  if (own <= 3) printf "within the goal of 3 ms"; else printf "over the goal of 3 ms by %.2f ms", own - 3 }')
real_stopped=$(field BM_HotkeyReleaseToPaste/real_server:1/ stopped_ms)

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
host_date=$(jq -r '.context.date' "$json")
load=$(jq -r '.context.load_avg | map(. * 100 | round / 100 | tostring) | join(", ")' "$json")

cat <<EOF
# Benchmark report

Written by \`bench/run.sh\` from one run on this machine: nproc $(nproc) (of $(nproc --all) CPUs), $cpu,
Linux $(uname -r), $host_date; load average when the benchmarks began: $load (the machine is shared). Every figure below comes from that run: the benchmark binary \`zelvo_bench\`
(google-benchmark) and the real daemon from \`build/Zelvo.app\`, in a private headless desktop
(Xvfb, openbox, trayer, PulseAudio with a virtual microphone) inside namespaces of its own.
Times are means over the iterations unless a row says otherwise; on a shared machine they move by tens of
per cent from run to run, so a ratio near 1 means "no difference measured".

| Figure | Value | Compared with | Ratio | Meaning |
|---|---|---|---|---|
| Hotkey press → first captured audio | $(fixed "$press" 2) ms | the recorder alone, \`record()\` → first audio: $(fixed "$record" 2) ms | — | XTest press of Right Alt, the X11 tap thread, the main queue, the start cue, the PulseAudio recorder's first buffer ($(field BM_HotkeyPressToFirstAudio/ iterations) presses); the recorder alone is what the sound server takes to hand a new stream its first buffer. |
| Key release → paste keystroke, stand-in server | $(fixed "$stand_in" 2) ms | \`curl\` of the same recording to the same server: $(fixed "$stand_in_curl" 2) ms | $(ratio "$stand_in" "$stand_in_curl") | The daemon's own part beyond the request, the total less curl's request: **$stand_in_own ms**, $stand_in_goal. Each step's end, from the XTest release ($(field BM_HotkeyReleaseToPaste/real_server:0/ iterations) dictations after a spoken sentence, against a server that answers at once): stop called $(fixed "$stand_in_stopping" 2) ms (the tap thread, the main queue, the last level sample); recording stopped $(fixed "$stand_in_stopped" 2) ms (stream closed, WAVE file finished); request handed to the HTTP client $(fixed "$stand_in_sent" 2) ms (file read, checks, body); answer in $(fixed "$stand_in_answered" 2) ms (the daemon's request: $stand_in_request ms, curl's $(fixed "$stand_in_curl" 2) ms); transcript on the clipboard $(fixed "$stand_in_clipboard" 2) ms (the answer on the main thread, the user's clipboard saved, cleared, the text owned); keystroke begun $(fixed "$stand_in_keystroke" 2) ms; XTest Ctrl+V sent and synced $(fixed "$stand_in" 2) ms. No wait lies on this path: the delivery's wait for the focused application to read the clipboard, before the restore, comes after the keystroke and is not in this figure; the benchmark's main thread sleeps in the event loop between events, as the daemon's does. |
| Key release → blank answer dropped, real whisper-server | $(fixed "$real" 2) ms | \`curl\` of the same recording to the same server: $(fixed "$real_curl" 2) ms | $(ratio "$real" "$real_curl") | The same path on whisper.cpp's server with the tests' tiny model; its transcript is empty, so the dictation ends where the paste would be posted ($(field BM_HotkeyReleaseToPaste/real_server:1/ iterations) dictations; recording stopped after $(fixed "$real_stopped" 2) ms); nearly all of it is the server's inference. |
| One \`handleTapEvent\` call, another key | $(fixed "$tap_other" 1) ns | per call for a hotkey press and release: $(fixed "$(awk -v t="$tap_hotkey" 'BEGIN { print t / 2 }')" 1) ns | — | What the keyboard tap's callback costs on the tap thread per key event; it must return promptly. |
| Tap callback → recording started (fake recorder) | $(fixed "$tap_to_start" 1) µs | — | — | The handoff from the tap thread to the main thread through Qt's event loop, the recorder itself left out. |
| Idle daemon, resident set | $(mib "$(value daemon_rss_kib)") | bare Qt tray icon program: $(mib "$(value tray_rss_kib)") | $(ratio "$(value daemon_rss_kib)" "$(value tray_rss_kib)") | Rss of /proc/PID/smaps_rollup $(value idle_seconds) s after the ready line, model installed, whisper-server (a process of its own) not counted. |
| Idle daemon, private memory | $(mib "$(value daemon_private_kib)") | bare Qt tray icon program: $(mib "$(value tray_private_kib)") | $(ratio "$(value daemon_private_kib)" "$(value tray_private_kib)") | Private_Clean + Private_Dirty: what the daemon alone costs, shared libraries' shared pages left out. |
| Idle daemon, wake-ups per second | $(value daemon_wakeups_per_s) /s ($(value daemon_switches_per_s) context switches/s, $(value daemon_threads) threads) | bare Qt tray icon program: $(value tray_wakeups_per_s) /s ($(value tray_switches_per_s)/s, $(value tray_threads) threads) | — | Voluntary context switches of all its threads (/proc/PID/task/*/status) over the last $(value wakeup_interval_seconds) s of the idle minute. |
| Start-up to the ready line | $(value startup_median_ms) ms (median of $(value startup_runs): $(value startup_ms_all)) | — | — | From the launch of the bundle's daemon to "Daemon ready" in its log, the log polled every few ms. |
| Model download throughput | $(fixed "$download_sha" 0) MiB/s (SHA-256 as it is written), $(fixed "$download_plain" 0) MiB/s without | a plain read/write copy of the same 256 MiB file on the same disk: $(fixed "$copy_sha" 0) and $(fixed "$copy_plain" 0) MiB/s | $(ratio "$download_sha" "$copy_sha"), $(ratio "$download_plain" "$copy_plain") | The download session from a local HTTP server to disk, synced, as a share of the copy's speed, which bounds it (3 downloads each). |
| Memory while 1 GiB downloads | $(fixed "$download_peak" 1) MiB peak resident | before the download: $(fixed "$download_before" 1) MiB | — | The download streams to disk: the process does not grow with the file. |
EOF
rule_told=
for section in "$@"; do
  [ -s "$section" ] || continue
  if [ -z "$rule_told" ]; then
    rule_told=1
    cat <<'EOF'

## How the daemon chooses the recognition threads

`src/server/recognition_threads.cpp`, at each start of the server: the processors in the process's affinity mask
(`sched_getaffinity`), fewer if its cgroup v2 `cpu.max` (or an ancestor's) allows fewer (quota ÷ period, rounded
up); then no more than the physical cores among them (`topology/core_cpus_list`: hyperthread siblings count once),
and at most 8, where the figures below stop showing a dependable gain. Logged right after the server's start line:
"Recognition threads: N (of M usable processors)". The tables that follow are the figures behind it; the
sections on four and two processors are runs under `taskset`, where the old fixed 8 oversubscribes the processors.
EOF
  fi
  echo
  cat "$section"
done
