#!/bin/sh
# Runs a command in mount and network namespaces of its own, with a fresh /tmp and a
# private loopback, so that the daemon's fixed paths (/tmp/zelvo, 127.0.0.1:8178) never
# meet another test's. Where no namespace can be made the command runs as it is, and
# ZELVO_ISOLATED stays unset so that the command can tell.
set -eu

if [ "${1:-}" = "--zelvo-inside-namespace" ]; then
  shift
  # A working tree under /tmp (a clone made there) stays where it is in the fresh one:
  # held open across the mount, then bound back in place.
  tree=$(cd "$(dirname "$0")/../.." && pwd -P)
  case "$tree/" in
    /tmp/*) exec 9<"$tree" ;;
    *) tree= ;;
  esac
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  if [ -n "$tree" ]; then
    mkdir -p "$tree"
    # Not canonicalized: the kernel follows the descriptor, not the name it shows.
    mount --no-canonicalize --bind /proc/self/fd/9 "$tree"
    exec 9<&-
  fi
  # Xvfb compiles its keymap into /var/lib/xkb/server-N.xkm, named by display number,
  # and every namespace's first X server is :0.
  [ ! -d /var/lib/xkb ] || mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb
  ip link set lo up
  # A temporary directory named under /tmp vanished with the old /tmp.
  case "${TMPDIR:-}" in /tmp/*) mkdir -p "$TMPDIR" ;; esac
  ZELVO_ISOLATED=1
  export ZELVO_ISOLATED
  [ "$#" -eq 0 ] || exec "$@"
  exit 0
fi

[ "$#" -gt 0 ] || { echo "usage: isolate.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
unset ZELVO_ISOLATED
self=$(readlink -f "$0")

variants="--user --map-root-user --mount --net --propagation private"
if [ "$(id -u)" -eq 0 ]; then
  variants="--mount --net --propagation private
$variants"
fi

# Each variant is tried without the command first, so that a failing command is never
# taken for a namespace that could not be made.
newline='
'
IFS=$newline
for flags in $variants; do
  IFS=' '
  # shellcheck disable=SC2086 # the flags are separate words
  if unshare $flags sh "$self" --zelvo-inside-namespace >/dev/null 2>&1; then
    exec unshare $flags sh "$self" --zelvo-inside-namespace "$@"
  fi
  IFS=$newline
done
unset IFS
exec "$@"
