#!/usr/bin/env bash
# The Debian package on a clean Debian 12: installed into a fresh root made by
# scripts/debian-root.sh (from an overlay, so the cached root stays clean), in mount, PID and
# network namespaces of its own, offline; there the daemon starts under Xvfb with PulseAudio,
# zelvo-ctl drives a dictation against the stand-in recognition server, and removing the
# package leaves none of its files, but the user's preferences and models.
#   debian_package_test.sh PACKAGE.deb STAND_IN_SERVER SCRATCH_DIR
# Exits with 77 (skipped) only where debootstrap cannot run at all.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
deb=$(readlink -f "$1") stand_in=$(readlink -f "$2") scratch=$3

release=bookworm
root=${ZELVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo}/debootstrap-$release

if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null || ! unshare --mount --net --pid --fork true 2>/dev/null; then
  echo "SKIPPED: debootstrap cannot run here (it needs root, debootstrap and mount, PID and network namespaces)"
  exit 77
fi
if [ ! -f "$root/.zelvo-complete" ]; then
  echo "FAILED: no clean Debian root in $root: scripts/setup.sh makes it (scripts/debian-root.sh $deb)" >&2
  exit 1
fi

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$deb" "$scratch/"
cp "$stand_in" "$scratch/whisper-server"
cp "$here/in_root.sh" "$scratch/in_root.sh"
# A second and a half of a loud tone: more than the shortest recording, far above the silence floor.
sox -n -r 16000 -c 1 -b 16 "$scratch/tone.wav" synth 1.5 sine 440 vol 0.5

status=0
unshare --mount --net --pid --fork --propagation private bash "$here/in_namespace.sh" "$root" "$scratch" || status=$?
# The login item the daemon wrote, checked by the desktop's own validator.
if [ "$status" = 0 ]; then
  if [ ! -f "$scratch/autostart.desktop" ]; then
    echo "FAILED: no login item was kept from the run" >&2
    status=1
  elif ! desktop-file-validate "$scratch/autostart.desktop"; then
    echo "FAILED: the login item is not a valid desktop entry:" >&2
    cat "$scratch/autostart.desktop" >&2
    status=1
  fi
fi
rm -rf "$scratch"
[ "$status" = 0 ] && echo "PASSED: installed, dictated and removed on a clean Debian $release"
exit "$status"
