#!/usr/bin/env bash
# Installs what Zelvo needs from Debian's packages (only what is missing), then builds
# the project and assembles the application bundle at build/Zelvo.app.
#   setup.sh [TARGET...]   builds only these CMake targets and what they need (bundle: the application)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done <"$root/scripts/packages.txt"

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm brings the pinned whisper.cpp source; a machine may have Node.js from elsewhere.
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: installing Debian packages: npm"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi
server=$("$root/scripts/build-whisper-server.sh")

build=${ZELVO_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ] || ! grep -qxF "ZELVO_WHISPER_SERVER:FILEPATH=$server" "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WHISPER_SERVER="$server" >/dev/null
fi
ninja -C "$build" ${ZELVO_BUILD_QUIET:+--quiet} "$@"
if [ $# -gt 0 ]; then
  echo "setup: built $* in $build"
else
  echo "setup: built $build/Zelvo.app"
fi
