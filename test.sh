#!/usr/bin/env bash
# Sets everything up, then runs every test; exits non-zero on any failure.
# Needs no display and no sound server: the desktop tests start their own.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure --timeout 600 -j"$jobs" "$@"

# The tests below the desktop again, built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the threads' tests with ThreadSanitizer.
./scripts/test-sanitizers.sh

# The fuzz targets, in a clang build of their own: a few minutes.
./scripts/test-fuzz.sh
