# shellcheck shell=bash disable=SC2154 # $state and $last are the sourcing script's
# The private PulseAudio server of the headless desktops, sourced by them: its default source
# is a virtual microphone (the monitor of the null sink "vmic", kept live with silence as a real
# microphone is) and its default sink a separate null sink, "speakers". It relies on the
# sourcing script's $state, start, finish, fail and await.

pulse_answers() { timeout 5 pactl info >/dev/null 2>&1; }
silence_plays() { [ -n "$(pactl list short sink-inputs 2>/dev/null)" ]; }
# An idle null sink hands a new capture stream its first samples only after a second or
# two, even once the silence plays into it.
microphone_live() {
  [ "$(timeout 5 parec --device=vmic.monitor --raw --latency-msec=10 2>/dev/null | head -c 3200 | wc -c)" -eq 3200 ]
}

start_sound_server() {
  [ -d "$state/pulse" ] || mkdir -m 0700 "$state/pulse"
  # -n: none of the system's default modules (no hardware, no D-Bus, no X11 bell).
  start pulseaudio env -u DISPLAY -u PULSE_SERVER XDG_RUNTIME_DIR="$state/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --realtime=no --high-priority=no \
    --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$state/pulse/native" \
    -L "module-null-sink sink_name=vmic sink_properties=device.description=Virtual-Microphone" \
    -L "module-null-sink sink_name=speakers sink_properties=device.description=Speakers"
  pulse=$last
  export PULSE_SERVER=unix:$state/pulse/native
  await "$pulse" pulse_answers || fail "PulseAudio did not answer" pulseaudio
  { pactl set-default-sink speakers && pactl set-default-source vmic.monitor; } >/dev/null 2>&1 ||
    fail "cannot set the default devices" pulseaudio
  start keep-alive pacat --playback --device=vmic --latency-msec=10 --format=s16le --rate=16000 --channels=1 /dev/zero
  keep_alive=$last
  await "$keep_alive $pulse" silence_plays || fail "the silence stream into vmic did not start" keep-alive
  await "$keep_alive $pulse" microphone_live || fail "the virtual microphone records nothing" pulseaudio
}

# The keep-alive first: it would end on its own once the server has gone.
kill_sound_server() {
  finish "$keep_alive"
  kill -KILL "$pulse" 2>/dev/null || true
  finish "$pulse"
}

