#!/bin/sh
# Proves that CI passes on a machine where nothing was set up before: makes
# a bare Debian 12 root (debootstrap --variant=minbase bookworm), installs
# git in it and nothing else, clones this repository inside it, under a
# folder named src as clones often are (nothing CI does may depend on the
# clone's path), and runs .ci/run there, as root, to the end. Prints how
# long each step took.
# Needs root, debootstrap (installed when missing) and Debian's mirror.
# Usage: sh scripts/fresh-machine.sh [ROOT_DIR]   (default: a new temporary folder)
# The root is left for a look afterwards; remove it with rm -rf once its
# file systems are unmounted (the script unmounts them when it ends).
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/needs.sh"
needs debootstrap:debootstrap
root=${1:-$(mktemp -d /var/tmp/quilldex-fresh.XXXXXX)}
# A machine's / may be entered by every user: the tests that act as another
# user need that, and mktemp makes its folder root's alone.
mkdir -p "$root" && chmod 755 "$root"
log=$root.log
mounted=
cleanup() {
  for m in $mounted; do umount -l "$root$m" 2>/dev/null || true; done
}
trap cleanup EXIT
step() {
  start=$(date +%s)
  echo "== $1"
  shift
  "$@"
  echo "   took $(( $(date +%s) - start )) s" | tee -a "$log"
}
in_root() {
  chroot "$root" env -i HOME=/root TERM=dumb PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
: > "$log"
step "debootstrap --variant=minbase bookworm $root" \
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
# What a booted machine has: processes, devices, a shared-memory folder.
mkdir -p "$root/proc" "$root/sys" "$root/dev/pts" "$root/dev/shm" "$root/mnt/origin"
mount -t proc proc "$root/proc" && mounted="/proc $mounted"
mount -t sysfs sysfs "$root/sys" && mounted="/sys $mounted"
mount --bind /dev "$root/dev" && mounted="/dev $mounted"
mount -t devpts devpts "$root/dev/pts" && mounted="/dev/pts $mounted"
mount -t tmpfs tmpfs "$root/dev/shm" && mounted="/dev/shm $mounted"
mount --bind -o ro "$repo" "$root/mnt/origin" && mounted="/mnt/origin $mounted"
cp /etc/resolv.conf "$root/etc/resolv.conf"
step "apt-get install git" in_root sh -c \
  'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git >/dev/null'
step "git clone" in_root git clone -q /mnt/origin /root/src/quilldex
step ".ci/run" in_root sh -c 'cd /root/src/quilldex && .ci/run'
echo "every step passed in $root; the timings are in $log"
