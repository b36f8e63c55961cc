#!/usr/bin/env bash
# Installs what Zelvo needs from Debian's packages (only what is missing), then builds
# the project and assembles the application bundle at build/Zelvo.app.
#   setup.sh [--app] [TARGET...]
#     --app      only what building and running the application needs (scripts/packages-app.txt);
#                without it the tests' packages too (scripts/packages-test.txt), and the tests built
#     TARGET     builds only these CMake targets and what they need (bundle: the application)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

lists=("$root/scripts/packages-app.txt" "$root/scripts/packages-test.txt")
testing=ON
if [ "${1:-}" = --app ]; then
  lists=("$root/scripts/packages-app.txt")
  testing=OFF
  shift
fi

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
while read -r pkg; do
  case "$pkg" in ''|'#'*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < <(cat "${lists[@]}")
# npm brings the pinned whisper.cpp source; a machine may have Node.js from elsewhere.
command -v npm >/dev/null 2>&1 || missing+=(npm)

# One update before any install: a stale package index fails it.
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
server=$("$root/scripts/build-whisper-server.sh")

build=${ZELVO_BUILD_DIR:-$root/build}
configured() { grep -qxF "$1" "$build/CMakeCache.txt"; }
# The application alone keeps a build that has the tests too: it needs nothing more.
if [ "$testing" = OFF ] && [ -f "$build/CMakeCache.txt" ] && configured "BUILD_TESTING:BOOL=ON"; then
  testing=ON
fi
if [ ! -f "$build/build.ninja" ] || ! configured "ZELVO_WHISPER_SERVER:FILEPATH=$server" ||
   ! configured "BUILD_TESTING:BOOL=$testing"; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WHISPER_SERVER="$server" \
    -DBUILD_TESTING="$testing" >/dev/null
fi
ninja -C "$build" ${ZELVO_BUILD_QUIET:+--quiet} "$@"
# The clean Debian root the package's test installs into, with what the package pulls
# downloaded into it: made once per machine, then brought up to date with the package.
if [ "$testing" = ON ] && [ $# -eq 0 ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  package=$build/zelvo_${version}_$(dpkg --print-architecture).deb
  status=0
  [ ! -f "$package" ] || "$root/scripts/debian-root.sh" "$package" >/dev/null || status=$?
  [ "$status" != 3 ] || echo "setup: no clean Debian root here, so the package's test will be skipped"
  # Offline, the root stays as it was; the test then says what it misses.
  [ "$status" = 0 ] || [ "$status" = 3 ] || echo "setup: could not bring the clean Debian root up to date (status $status)"
fi
if [ $# -gt 0 ]; then
  echo "setup: built $* in $build"
else
  echo "setup: built $build/Zelvo.app"
fi
