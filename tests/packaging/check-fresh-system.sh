#!/usr/bin/env bash
# Installs a built .deb on a freshly made minimal Debian 12 system and starts the program there.
# It downloads a base system (a few hundred MB), needs root and takes minutes, so it is a manual
# check before a release rather than part of the test suite.
# Usage: sudo check-fresh-system.sh <camera-avi-recorder .deb> [mirror]
set -euo pipefail

deb=$(readlink -f "$1")
mirror=${2:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap and chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

target=$(mktemp -d "${TMPDIR:-/tmp}/recorder-fresh.XXXXXX")
cleanup() {
  mountpoint -q "$target/proc" && umount "$target/proc"
  rm -rf --one-file-system "$target"
}
trap cleanup EXIT

echo "== a minimal Debian 12 system in $target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.log" 2>&1 ||
  { tail -n 30 "$target.log" >&2; rm -f "$target.log"; exit 1; }
rm -f "$target.log"
mount -t proc proc "$target/proc"
cp /etc/resolv.conf "$target/etc/resolv.conf"

echo "== apt install ./$(basename "$deb")"
cp "$deb" "$target/tmp/"
chroot "$target" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "/tmp/$(basename "$deb")" \
  >"$target/tmp/apt.log" 2>&1 || { tail -n 30 "$target/tmp/apt.log" >&2; exit 1; }
grep -E '^(Setting up camera-avi-recorder|[0-9]+ upgraded)' "$target/tmp/apt.log"
chroot "$target" dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n' camera-avi-recorder

echo "== libraries of the program and of Qt's X11 platform plugin"
for elf in /usr/bin/recorder /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so; do
  if chroot "$target" ldd "$elf" | grep 'not found'; then echo "FAIL: $elf misses libraries" >&2; exit 1; fi
  echo "ok   $elf"
done

echo "== starting it"
# It must still be running when the timeout stops it.
set +e
install -d -m 700 "$target/run/user/0"
chroot "$target" env HOME=/root XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 5 /usr/bin/recorder
status=$?
set -e
[ $status -eq 124 ] || { echo "FAIL: the program exited with $status" >&2; exit 1; }
echo "ran until stopped; installed size: $(du -sh --exclude=proc "$target" | cut -f1) for the whole system"
