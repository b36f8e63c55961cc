#!/usr/bin/env bash
# The clean root's overlay, mounted in this (private) mount namespace, and the test run in it
# by chroot. The namespace's network has only a loopback: nothing can be downloaded.
set -euo pipefail
root=$1 scratch=$2
merged=$scratch/merged
layer=$scratch/layer
mkdir -p "$merged" "$layer"
overlay() {
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=$root,upperdir=$layer/upper,workdir=$layer/work" "$merged" 2>/dev/null
}
# Where the scratch folder cannot hold an overlay's upper layer (itself on an overlay, as in a
# container), a memory file system can; failing both, the test takes a copy of the root.
if ! overlay; then
  mount -t tmpfs tmpfs "$layer"
  overlay || { umount "$layer"; cp -a "$root/." "$merged/"; }
fi
mount -t proc proc "$merged/proc"
mount -t sysfs sysfs "$merged/sys"
mount --rbind /dev "$merged/dev"
mount -t tmpfs -o mode=1777 tmpfs "$merged/tmp"
mount -t tmpfs -o mode=0755 tmpfs "$merged/run"
ip link set lo up
cp "$scratch/"zelvo_*.deb "$scratch/tone.wav" "$scratch/in_root.sh" "$merged/tmp/"
in_root() { chroot "$merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 bash /tmp/in_root.sh "$@"; }

in_root install
# The stand-in takes the installed recognition server's place, as the tests' bundles have it.
mount --bind "$scratch/whisper-server" "$merged/usr/lib/zelvo/Zelvo.app/bin/whisper-server"
in_root run
cp "$merged/home/dictator/.config/autostart/zelvo.desktop" "$scratch/autostart.desktop" 2>/dev/null || true
umount "$merged/usr/lib/zelvo/Zelvo.app/bin/whisper-server"
in_root remove
