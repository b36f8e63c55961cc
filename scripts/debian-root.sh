#!/usr/bin/env bash
# Makes the clean Debian 12 root that the package's test installs into, once per machine:
# debootstrap from the machine's own Debian mirror, cached outside the work tree by release
# (~/.cache/zelvo/debootstrap-bookworm). With a package, it also downloads into the root's
# apt cache every package that installing it would pull, so that the test installs offline.
#   debian-root.sh [PACKAGE.deb]
# Prints the root's path. Exits with 3 where debootstrap cannot run here at all.
set -euo pipefail

release=bookworm
cache=${ZELVO_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/zelvo}
root=$cache/debootstrap-$release
# What the test itself runs in the root beside the package: the X server, the sound server
# and its tools. Installed now, so that the package's own dependencies are what apt pulls.
tools=xvfb,pulseaudio,pulseaudio-utils,procps

say() { echo "debian-root: $*" >&2; }

# The first Debian mirror of the machine's apt sources (one-line or deb822), else Debian's own.
machine_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep -v '^[[:space:]]*#' |
    awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /=/ && $i !~ /\]$/) { print $i; exit } }' |
    grep -v -- '-security' | head -n1 || true)
  if [ -z "$uri" ]; then
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { print $2 }' |
      grep '/debian/\?$' | head -n1 || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

# The security archive of the machine, when it has one.
machine_security() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -v '^[[:space:]]*#' | grep -o 'https\?://[^ ]*debian-security[^ ]*' | head -n1 || true
}

if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null 2>&1 || ! command -v unshare >/dev/null 2>&1; then
  say "debootstrap cannot run here (it needs root, debootstrap and unshare)"
  exit 3
fi

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }

if [ ! -f "$root/.zelvo-complete" ]; then
  mirror=$(machine_mirror)
  say "making a Debian $release root from $mirror in $root (once per machine; a few minutes)"
  rm -rf "$root.partial"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include="$tools" "$release" "$root.partial" "$mirror" >"$cache/debootstrap-$release.log" 2>&1 ||
    { tail -20 "$cache/debootstrap-$release.log" >&2; exit 1; }
  {
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    security=$(machine_security)
    [ -z "$security" ] || echo "deb $security $release-security main"
  } >"$root.partial/etc/apt/sources.list"
  # apt keeps what it downloads, for the offline install.
  rm -f "$root.partial/etc/apt/apt.conf.d/docker-clean"
  echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root.partial/etc/apt/apt.conf.d/90zelvo-keep"
  rm -rf "$root"
  mv "$root.partial" "$root"
  in_root apt-get update -q >/dev/null
  in_root apt-get clean
  touch "$root/.zelvo-complete"
fi

if [ $# -gt 0 ]; then
  package=$(readlink -f "$1")
  # A fresh index each time: the mirror moves on, and what it served before may be gone.
  in_root apt-get update -q >/dev/null
  cp "$package" "$root/tmp/"
  trap 'rm -f "$root/tmp/$(basename "$package")"' EXIT
  in_root apt-get install -y -q --download-only "/tmp/$(basename "$package")" >/dev/null
  say "the packages $(basename "$package") pulls are in the root's apt cache"
fi
echo "$root"
