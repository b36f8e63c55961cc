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
difference() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.2f", a - b }'; }
press_step() { fixed "$(field BM_HotkeyPressToFirstAudio/ "$1")" "${2:-2}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }
# A ratio to a figure that may be 0 (wake-ups over a quiet minute).
ratio_to() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (b > 0) printf "%.2f×", a / b; else if (a > 0) printf "above (bare 0)"; else printf "equal (both 0)" }'
}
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
queued_call=$(timed BM_QtQueuedCallHandoff/ us)
download_sha=$(field BM_DownloadAgainstPlainCopy/MiB:256/ download_MiB_per_s)
download_plain=$(field BM_DownloadAgainstPlainCopy/MiB:256/ plain_download_MiB_per_s)
download_copy=$(field BM_DownloadAgainstPlainCopy/MiB:256/ copy_MiB_per_s)
download_rounds=$(field BM_DownloadAgainstPlainCopy/MiB:256/ iterations)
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
| Hotkey press → first captured audio | $(fixed "$press" 2) ms | the recorder alone, \`record()\` → first audio: $(fixed "$record" 2) ms | $(difference "$press" "$record") ms (goal: at most +1 ms) | XTest press of Right Alt, the X11 tap thread, the main queue, the start cue, the PulseAudio recorder's first buffer ($(field BM_HotkeyPressToFirstAudio/ iterations) presses); the recorder alone is what the sound server takes to hand a new stream its first buffer. Per press: to the tap's callback $(press_step to_tap_ms) ms, its screen-lock check $(press_step lock_check_us 1) µs (the server is asked only while override-redirect windows cover the screen), to the main thread and the recorder's creation $(press_step to_main_ms) ms, \`record()\` $(press_step record_ms) ms, then the first audio $(press_step to_audio_ms) ms. |
| Key release → paste keystroke, stand-in server | $(fixed "$stand_in" 2) ms | \`curl\` of the same recording to the same server: $(fixed "$stand_in_curl" 2) ms | $(ratio "$stand_in" "$stand_in_curl") | The daemon's own part beyond the request, the total less curl's request: **$stand_in_own ms**, $stand_in_goal. Each step's end, from the XTest release ($(field BM_HotkeyReleaseToPaste/real_server:0/ iterations) dictations after a spoken sentence, against a server that answers at once): stop called $(fixed "$stand_in_stopping" 2) ms (the tap thread, the main queue, the last level sample); recording stopped $(fixed "$stand_in_stopped" 2) ms (stream closed, WAVE file finished); request handed to the HTTP client $(fixed "$stand_in_sent" 2) ms (file read, checks, body); answer in $(fixed "$stand_in_answered" 2) ms (the daemon's request: $stand_in_request ms, curl's $(fixed "$stand_in_curl" 2) ms); transcript on the clipboard $(fixed "$stand_in_clipboard" 2) ms (the answer on the main thread, the user's clipboard saved, cleared, the text owned); keystroke begun $(fixed "$stand_in_keystroke" 2) ms; XTest Ctrl+V sent and synced $(fixed "$stand_in" 2) ms. No wait lies on this path: the delivery's wait for the focused application to read the clipboard, before the restore, comes after the keystroke and is not in this figure; the benchmark's main thread sleeps in the event loop between events, as the daemon's does. |
| Key release → blank answer dropped, real whisper-server | $(fixed "$real" 2) ms | \`curl\` of the same recording to the same server: $(fixed "$real_curl" 2) ms | $(ratio "$real" "$real_curl") | The same path on whisper.cpp's server with the tests' tiny model; its transcript is empty, so the dictation ends where the paste would be posted ($(field BM_HotkeyReleaseToPaste/real_server:1/ iterations) dictations; recording stopped after $(fixed "$real_stopped" 2) ms); nearly all of it is the server's inference. |
| One \`handleTapEvent\` call, another key | $(fixed "$tap_other" 1) ns | per call for a hotkey press and release: $(fixed "$(awk -v t="$tap_hotkey" 'BEGIN { print t / 2 }')" 1) ns | — | What the keyboard tap's callback costs on the tap thread per key event; it must return promptly. |
| Tap callback → recording started (fake recorder) | $(fixed "$tap_to_start" 1) µs (goal: at most 100 µs) | a bare Qt queued call over the same way: $(fixed "$queued_call" 1) µs | $(ratio "$tap_to_start" "$queued_call") | From \`handleTapEvent\` on one tap thread that lives for the whole run (asleep in \`poll()\` between presses, as the keyboard tap's is) to \`beginRecording\` having made the recorder on the main thread, asleep in Qt's event loop meanwhile, as the daemon's is ($(field BM_HotkeyToRecordingStart/ iterations) presses); the recorder itself left out. |
| Idle daemon, resident set | $(mib "$(value daemon_rss_kib)") | bare Qt tray icon program: $(mib "$(value tray_rss_kib)") | $(ratio "$(value daemon_rss_kib)" "$(value tray_rss_kib)") | Rss of /proc/PID/smaps_rollup $(value idle_seconds) s after the ready line, model installed, whisper-server (a process of its own) not counted. |
| Idle daemon, private memory | $(mib "$(value daemon_private_kib)"); of it written (Private_Dirty): $(mib "$(value daemon_private_dirty_kib)") | bare Qt tray icon program: $(mib "$(value tray_private_kib)"); written: $(mib "$(value tray_private_dirty_kib)") | $(ratio "$(value daemon_private_kib)" "$(value tray_private_kib)"); written: $(ratio "$(value daemon_private_dirty_kib)" "$(value tray_private_dirty_kib)") | Private_Clean + Private_Dirty: what the daemon alone costs, shared libraries' shared pages left out. The clean part is file pages (code) that no other process maps at that moment, so it moves by a megabyte or two with what else has touched the same libraries; the written part (heap, stacks, relocated library data) is the daemon's own whatever runs beside it. |
| Idle daemon, wake-ups per second | $(value daemon_wakeups_per_s) /s ($(value daemon_switches_per_s) context switches/s, $(value daemon_threads) threads) | bare Qt tray icon program: $(value tray_wakeups_per_s) /s ($(value tray_switches_per_s)/s, $(value tray_threads) threads) | $(ratio_to "$(value daemon_wakeups_per_s)" "$(value tray_wakeups_per_s)") | Voluntary context switches of all its threads (/proc/PID/task/*/status) over the last $(value wakeup_interval_seconds) s of the idle minute. |
| Start-up to the first idle event loop, tray icon shown | $(value startup_median_ms) ms (median of $(value startup_runs): $(value startup_ms_all)) | bare Qt tray icon program: $(value tray_startup_median_ms) ms ($(value tray_startup_ms_all)) | $(ratio "$(value startup_median_ms)" "$(value tray_startup_median_ms)") | Seen from outside, alike for both: from the launch to the first moment a window of the process is mapped (the tray host has embedded its icon) while its main thread waits in poll(2), its event loop idle; polled every millisecond or so, the two programs started in turns. The daemon's "Daemon ready" line, logged before its tray icon and menu are made, came after $(value ready_median_ms) ms ($(value ready_ms_all)). |
| Model download with its SHA-256 | $(fixed "$download_sha" 0) MiB/s | the same download without the digest: $(fixed "$download_plain" 0) MiB/s | $(ratio "$download_sha" "$download_plain") | A 256 MiB file through the download session from a local HTTP server to disk, synced; the digest is taken on a thread of its own from what was written, behind the transfer ($download_rounds rounds, each downloading with and without the digest, in alternating order). |
| Model download without the digest | $(fixed "$download_plain" 0) MiB/s | a plain read/write copy of the same file on the same disk, in the same rounds: $(fixed "$download_copy" 0) MiB/s | $(ratio "$download_plain" "$download_copy") | The session's own cost against the copy's speed, which bounds it. |
| Memory while 1 GiB downloads | $(fixed "$download_peak" 1) MiB peak resident | before the download: $(fixed "$download_before" 1) MiB | — | The download streams to disk: the process does not grow with the file. |
EOF
# Resident and private KiB of each group of mappings in an smaps file, as lines
# "GROUP<TAB>RSS<TAB>PRIVATE".
groups() {
  awk '
    function group(name) {
      if (name ~ /^\[(heap|anon|stack)/ || name == "") return "heap, thread arenas and stacks"
      if (name == "zelvo") return "the daemon itself: nearly all of its code (the kernel maps file pages in blocks around each one touched)"
      if (name ~ /(\.cache-[0-9]+|\.ttf|\.otf)$|fontconfig|freetype|harfbuzz|png16|brotli|graphite/)
        return "fonts: fontconfig caches, font files, FreeType, HarfBuzz (for the language code on the tray icon)"
      if (name ~ /crypto|ssl|curl|gnutls|p11-kit|nettle|hogweed|gmp|tasn1|unistring|idn2|krb5|gssapi|k5crypto|ldap|lber|sasl|ssh2|rtmp|nghttp2|psl|keyutils|com_err|resolv/)
        return "libcurl and the TLS and authentication libraries it links (loaded, relocated, their constructors run)"
      if (name ~ /sndfile|FLAC|vorbis|ogg|opus|mpg123|mp3lame|canberra|pulse|tdb|ltdl|asyncns/)
        return "sound: PulseAudio, libsndfile and its codecs, libcanberra"
      if (name ~ /sodium|archive|libacl|xml2/) return "update checking and unpacking: libsodium, libarchive"
      if (name ~ /^libQt6/) return "Qt"
      return "other libraries"
    }
    /^[0-9a-f]+-[0-9a-f]+ / { n = split($6, part, "/"); name = part[n]; next }
    /^Rss:/ { rss[group(name)] += $2 }
    /^Private_(Clean|Dirty):/ { private[group(name)] += $2 }
    /^Private_Dirty:/ { written[group(name)] += $2 }
    END { for (g in rss) printf "%s\t%d\t%d\t%d\n", g, rss[g], private[g], written[g] }' "$1"
}

smaps_daemon=$daemon.daemon.smaps smaps_tray=$daemon.tray.smaps
if [ -s "$smaps_daemon" ] && [ -s "$smaps_tray" ]; then
  cat <<'EOF'

## Where the idle daemon's resident set lies

The two idle processes' /proc/PID/smaps from the run above, their mappings grouped, sorted by what the daemon holds
beyond the bare tray icon program. Private pages are those no other process maps: on this bare desktop a library
only the daemon loads counts whole.

| Mappings | Daemon resident | Bare program resident | Beyond it | Daemon private |
|---|---|---|---|---|
EOF
  tab=$'\t'
  join -t "$tab" -a 1 -a 2 -e 0 -o 0,1.2,1.3,2.2 <(groups "$smaps_daemon" | sort) <(groups "$smaps_tray" | sort) |
    awk -F '\t' '{ printf "%d\t| %s | %.1f MiB | %.1f MiB | %+.1f MiB | %.1f MiB |\n", $2 - $4, $1, $2 / 1024, $4 / 1024, ($2 - $4) / 1024, $3 / 1024 }' |
    sort -t "$tab" -k1,1nr | cut -f2-
fi

# KiB of one group of the daemon's idle mappings (by its name's start): resident beyond
# the bare program's, and private.
beyond_kib() {
  join -t "$tab" -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(groups "$smaps_daemon" | sort) <(groups "$smaps_tray" | sort) |
    awk -F '\t' -v g="$1" 'index($1, g) == 1 { print $2 - $3 }'
}
private_kib() { groups "$smaps_daemon" | awk -F '\t' -v g="$1" 'index($1, g) == 1 { print $3 }'; }
written_kib() { groups "$smaps_daemon" | awk -F '\t' -v g="$1" 'index($1, g) == 1 { print $4 }'; }
above() { awk -v a="$1" -v b="$2" -v goal="$3" 'BEGIN { exit !(a / b > goal) }'; }
sum() { awk 'BEGIN { for (i = 1; i < ARGC; i++) t += ARGV[i]; print t }' "$@"; }

if [ -s "$smaps_daemon" ] && [ -s "$smaps_tray" ]; then
  tab=$'\t'
  rss=$(value daemon_rss_kib) tray_rss=$(value tray_rss_kib) text_rss=$(value text_tray_rss_kib)
  fonts=$((text_rss - tray_rss))
  curl=$(beyond_kib libcurl) sound=$(beyond_kib sound) heap=$(beyond_kib heap)
  startup=$(value startup_median_ms) tray_startup=$(value tray_startup_median_ms)
  text_startup=$(value text_tray_startup_median_ms) legacy=$(value legacy_cleanup_median_ms)
  dirty=$(value daemon_private_dirty_kib) tray_dirty=$(value tray_private_dirty_kib)
  told=
  heading() {
    [ -n "$told" ] && return
    told=1
    cat <<'EOF'

## The goals this run does not meet, and why

Each figure from the run above; the bare program drawing a language code over its icon at the tray icon's sizes, as
the daemon does (`zelvo_bare_tray ICON en`), was started and measured in the same turns.
EOF
  }
  if above "$rss" "$tray_rss" 1.3; then
    heading
    floor=$(sum "$tray_rss" "$fonts" "$curl" "$sound")
    echo
    echo "- **Idle resident set, $(ratio "$rss" "$tray_rss") the bare program's (goal 1.3×).** Three pieces the daemon needs to do" \
      "its work make the floor. The language code's fonts: the bare program drawing it holds $(mib "$text_rss")," \
      "$(mib "$fonts") more than without. libcurl and the TLS and authentication libraries Debian's libcurl links:" \
      "$(mib "$curl") beyond the bare program; libcurl now starts at the first transfer, but the update check a few" \
      "seconds after the start and every dictation's request to the recognition server are transfers, so the libraries" \
      "are mapped and relocated from the first minute on, whenever they are loaded. The sound libraries: $(mib "$sound")," \
      "loaded with the cues at start-up so that the first press sounds at once. The bare program with these three is" \
      "$(mib "$floor"), $(ratio "$floor" "$tray_rss") its own figure; the rest is the daemon's code and its heap and" \
      "stacks ($(mib "$heap") beyond the bare program's, the font database's among them)."
  fi
  if above "$dirty" "$tray_dirty" 2; then
    heading
    text_dirty=$(value text_tray_private_dirty_kib)
    floor=$(sum "$text_dirty" "$(written_kib libcurl)" "$(written_kib sound)")
    echo
    echo "- **Idle private memory, $(ratio "$(value daemon_private_kib)" "$(value tray_private_kib)"); written pages" \
      "$(ratio "$dirty" "$tray_dirty") (goal 2×).** The clean part is the pages of libraries no other process maps on" \
      "this bare desktop: libcurl's chain alone $(mib "$(private_kib libcurl)") private, the sound libraries" \
      "$(mib "$(private_kib sound)"). The written part is the heap and the threads' stacks ($(mib "$(written_kib heap)")," \
      "with two malloc arenas and what start-up freed given back) and the libraries' relocated data, which every" \
      "process that loads them writes: the bare program drawing the language code writes $(mib "$text_dirty")," \
      "libcurl's chain $(mib "$(written_kib libcurl)"), the sound libraries $(mib "$(written_kib sound)"); together" \
      "$(mib "$floor"), $(ratio "$floor" "$tray_dirty") the bare program's, which leaves $(mib "$((2 * tray_dirty - floor))") of" \
      "the goal's $(mib "$((2 * tray_dirty))") for the stacks of the daemon's $(value daemon_threads) threads and its own heap."
  fi
  if above "$startup" "$tray_startup" 1.5; then
    heading
    floor=$(awk -v t="$text_startup" -v l="$legacy" 'BEGIN { printf "%.1f", t + l }')
    echo
    echo "- **Start-up to the first idle loop, $(ratio "$startup" "$tray_startup") the bare program's (goal 1.5×).** Drawing the" \
      "language code first sets up Qt's font database: the bare program doing so takes $text_startup ms against" \
      "$tray_startup ms. The start then stops the earlier installation's two services, waiting for one" \
      "\`systemctl --user stop\` after the other before the recognition server is started, as the clean-up requires:" \
      "$legacy ms here. Those two alone make $floor ms, $(ratio "$floor" "$tray_startup") the bare program's, before" \
      "the daemon's own work (settings, the keyboard watch, the stale server's check and the server's launch, the menu)."
  fi
fi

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
# What the thread figures show, read by hand from the sections' last measured run.
if [ -n "$rule_told" ]; then
  echo
  cat "$(dirname "$0")/threads-reading.md"
fi
