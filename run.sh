#!/usr/bin/env bash
# Sets up and builds the application bundle, then starts Zelvo on the session's Wayland or
# X display. In a shell without either it first starts a headless desktop
# (scripts/headless-desktop.sh: Xvfb, a window manager, a tray, a sound server with a
# virtual microphone) and says how to reach it.
#   run.sh --install     installs it for this user instead (scripts/install-user.sh) and starts it
#   run.sh --uninstall   removes that install
set -euo pipefail
cd "$(dirname "$0")"
app=$PWD/build/Zelvo.app/bin/zelvo

case "${1:-}" in
  --install)
    ./scripts/setup.sh --app bundle zelvo-install
    ./scripts/install-user.sh install
    # With a display the installed copy runs already; without one it starts as below.
    if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then exit 0; fi
    exec ./scripts/headless-desktop.sh --reuse -- "$PWD/run.sh" --in-headless-desktop "$HOME/.local/lib/zelvo/Zelvo.app/bin/zelvo"
    ;;
  --uninstall)
    ./scripts/setup.sh --app zelvo-install
    exec ./scripts/install-user.sh uninstall
    ;;
esac

if [ "${1:-}" = --in-headless-desktop ]; then
  app=${2:-$app}
  cat <<MSG
Zelvo is starting in a headless desktop.
  DISPLAY=$DISPLAY${PULSE_SERVER:+  PULSE_SERVER=$PULSE_SERVER}
  Look at it:      DISPLAY=$DISPLAY import -window root screen.png
  Speak into it:   ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER }paplay --device=vmic speech.wav
  Dictate:         kill -USR1 \$(cat /tmp/zelvo/helper-pid); ...; kill -USR2 \$(cat /tmp/zelvo/helper-pid)
  Its log:         tail -f /tmp/zelvo/helper.log
  Stop it:         Control-C here, or kill \$(cat /tmp/zelvo/helper-pid)
MSG
  exec "$app"
fi

./scripts/setup.sh --app bundle
if [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${DISPLAY:-}" ]; then
  exec "$app"
fi
# The session's sound server, where one answers, stays the one Zelvo uses.
exec ./scripts/headless-desktop.sh --reuse -- "$PWD/run.sh" --in-headless-desktop
