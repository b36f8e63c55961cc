# The process helpers the headless desktops share; sourced, after the caller has set
# $state (its private folder), ready_seconds, and the arrays pids and names.
# shellcheck shell=bash disable=SC2317,SC2154 # called indirectly; the caller sets the variables

# Asks with SIGTERM, kills after the grace time, and reaps.
halt() {
  local pid=$1 deadline=$((SECONDS + $2))
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.02; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Stops every piece, the last started first; the command is given longer to end.
halt_all() {
  local order=("${!pids[@]}") i
  for ((i = ${#order[@]} - 1; i >= 0; i--)); do
    if [ "${names[${order[$i]}]}" = command ]; then halt "${pids[${order[$i]}]}" 10; else halt "${pids[${order[$i]}]}" 5; fi
  done
}

# Runs a piece in the background, its output in $state/NAME.log; its pid in $last.
start() {
  local name=$1
  shift
  "$@" >"$state/$name.log" 2>&1 &
  last=$!
  pids+=("$last") names+=("$name")
}

# Stops a piece that was needed only while starting the others.
finish() {
  local i
  halt "$1" 5
  for i in "${!pids[@]}"; do [ "${pids[$i]}" != "$1" ] || unset "pids[$i]" "names[$i]"; done
}

fail() {
  echo "$(basename "$0" .sh): $1" >&2
  if [ -s "$state/$2.log" ]; then
    echo "its output ends:" >&2
    tail -n 20 "$state/$2.log" >&2
  fi
  exit 1
}

# Polls the condition until it holds; false at the time limit or once one of the given
# processes has ended.
await() {
  local watched=$1 deadline=$((SECONDS + ready_seconds)) pid
  shift
  until "$@"; do
    for pid in $watched; do kill -0 "$pid" 2>/dev/null || return 1; done
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# With a command: runs it in the desktop, on the caller's standard input, and ends with its
# status. Without: prints the report (the array report) and a line "ready", then stays
# until a piece ends (status 1) or the caller stops it.
run_or_serve() {
  local ended status i
  if [ $# -gt 0 ]; then
    # A command in the background would otherwise read from /dev/null.
    exec {stdin}<&0
    "$@" <&"$stdin" {stdin}<&- &
    last=$!
    pids+=("$last") names+=(command)
    status=0
    wait "$last" || status=$?
    exit "$status"
  fi
  printf '%s\n' "${report[@]}" ready
  # A signal the caller handles ends the wait without any piece having ended.
  while :; do
    ended='' status=0
    wait -n -p ended "${pids[@]}" || status=$?
    if [ -n "${ended:-}" ] || [ "$status" -le 128 ]; then break; fi
  done
  for i in "${!pids[@]}"; do [ "${pids[$i]}" != "$ended" ] || echo "$(basename "$0" .sh): ${names[$i]} ended" >&2; done
  exit 1
}
