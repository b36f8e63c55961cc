#!/usr/bin/env bash
# Builds and runs the benchmarks. Without a sound server they run in a private one whose
# default source is a live virtual microphone; without a display, on a private X server
# (scripts/headless-desktop.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ZELVO_BUILD_QUIET=1 ./scripts/setup.sh zelvo_bench >/dev/null
exec ./scripts/headless-desktop.sh --reuse --no-window-manager --no-tray -- ./build/bench/zelvo_bench "$@"
