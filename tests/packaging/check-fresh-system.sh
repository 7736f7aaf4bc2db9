#!/usr/bin/env bash
# Builds and installs the Debian package on freshly made minimal Debian 12 systems, as a
# maintainer's sbuild and a user's first "apt install" would:
#   build <source dir>   copies the source tree (the files git tracks or would track) into a
#                        fresh root, installs only what "apt-get build-dep" names, builds the
#                        package with dpkg-buildpackage (its tests included), then installs the
#                        result into a second fresh root as "install" does;
#   install <.deb>       installs the package into a fresh root without recommended packages,
#                        checks that the program finds its libraries and the toolkit's Chinese
#                        texts, and starts it.
# It downloads a base system and the build's packages (several hundred MB), needs root and takes
# many minutes, so it is a manual check before a release rather than part of the test suite.
# FRESH_BASE_TARBALL may name a tarball made once by
#   debootstrap --variant=minbase --make-tarball=<file> bookworm <dir>
# to skip the download of the base system on later runs.
# Usage: sudo check-fresh-system.sh build <source dir> [mirror]
#        sudo check-fresh-system.sh install <camera-avi-recorder .deb> [mirror]
set -euo pipefail

mode=${1:-} what=${2:-}
mirror=${3:-http://deb.debian.org/debian}
case "$mode" in build | install) ;; *) echo "usage: $0 build <source dir> | install <.deb> [mirror]" >&2; exit 2 ;; esac
[ -e "$what" ] || { echo "no such file or folder: $what" >&2; exit 2; }
what=$(readlink -f "$what")
[ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap and chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

roots=()
cleanup() {
  for target in "${roots[@]}"; do
    for mnt in dev/shm proc; do mountpoint -q "$target/$mnt" && umount "$target/$mnt"; done
    rm -rf --one-file-system "$target"
  done
}
trap cleanup EXIT

# Makes a minimal Debian 12 system and prints its folder.
fresh_root() {
  local target
  target=$(mktemp -d "${TMPDIR:-/tmp}/recorder-fresh.XXXXXX")
  chmod 755 "$target" # the system's /: mktemp's 0700 would shut every other user out of it
  local base=()
  [ -n "${FRESH_BASE_TARBALL:-}" ] && base=(--unpack-tarball="$(readlink -f "$FRESH_BASE_TARBALL")")
  debootstrap --variant=minbase "${base[@]}" bookworm "$target" "$mirror" >"$target.log" 2>&1 ||
    { tail -n 30 "$target.log" >&2; rm -rf --one-file-system "$target" "$target.log"; return 1; }
  rm -f "$target.log"
  mount -t proc proc "$target/proc"
  mkdir -p "$target/dev/shm" && mount -t tmpfs -o mode=1777 shm "$target/dev/shm"
  cp /etc/resolv.conf "$target/etc/resolv.conf"
  echo "$target"
}

in_root() { chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "${@:2}"; }

build_package() {
  local source_dir=$1 root
  echo "== a minimal Debian 12 system for the build"
  root=$(fresh_root) && roots+=("$root")
  mkdir -p "$root/build/src"
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 tar --no-recursion -cf - --ignore-failed-read) | tar -xf - -C "$root/build/src"

  echo "== apt-get build-dep ./"
  local started=$SECONDS
  in_root "$root" apt-get build-dep -y -q ./build/src >"$root/build/build-dep.log" 2>&1 ||
    { tail -n 30 "$root/build/build-dep.log" >&2; return 1; }
  grep -E '^[0-9]+ upgraded' "$root/build/build-dep.log"
  echo "installed in $((SECONDS - started)) s; ccache present: $(in_root "$root" sh -c 'command -v ccache || echo no')"

  echo "== dpkg-buildpackage -us -uc -b"
  started=$SECONDS
  if ! in_root "$root" sh -c 'cd /build/src && dpkg-buildpackage -us -uc -b -j$(nproc)' >"$root/build/build.log" 2>&1; then
    tail -n 40 "$root/build/build.log" | cut -c1-300 >&2
    cp "$root/build/build.log" "${TMPDIR:-/tmp}/recorder-fresh-build.log"
    echo "FAIL: the build (whole log: ${TMPDIR:-/tmp}/recorder-fresh-build.log)" >&2
    return 1
  fi
  echo "built in $((SECONDS - started)) s"
  # The tests' summary line and the built packages.
  grep -E '^[0-9]+% tests passed|dpkg-deb: building package' "$root/build/build.log"
  mkdir -p "$out"
  cp "$root"/build/camera-avi-recorder_*.deb "$out/"
  cp "$root/build/build.log" "$out/"
}

install_package() {
  local deb=$1 root
  echo "== a minimal Debian 12 system for the installation"
  root=$(fresh_root) && roots+=("$root")
  echo "== apt install --no-install-recommends ./$(basename "$deb")"
  cp "$deb" "$root/tmp/"
  in_root "$root" apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
    >"$root/tmp/apt.log" 2>&1 || { tail -n 30 "$root/tmp/apt.log" >&2; return 1; }
  grep -E '^(Setting up camera-avi-recorder|[0-9]+ upgraded)' "$root/tmp/apt.log"
  chroot "$root" dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}\n' camera-avi-recorder

  echo "== libraries of the program and of Qt's X11 platform plugin"
  for elf in /usr/bin/recorder /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so; do
    if chroot "$root" ldd "$elf" | grep 'not found'; then echo "FAIL: $elf misses libraries" >&2; return 1; fi
    echo "ok   $elf"
  done

  echo "== the toolkit's own texts in Traditional Chinese"
  # The program loads qtbase_zh_TW from Qt's translations folder for its dialogs' buttons.
  local qm=/usr/share/qt6/translations/qtbase_zh_TW.qm
  [ -s "$root$qm" ] || { echo "FAIL: $qm is not installed" >&2; return 1; }
  echo "ok   $qm ($(chroot "$root" dpkg -S "$qm" | cut -d: -f1))"

  echo "== starting it"
  # It must still be running when the timeout stops it.
  set +e
  install -d -m 700 "$root/run/user/0"
  in_root "$root" XDG_RUNTIME_DIR=/run/user/0 QT_QPA_PLATFORM=offscreen \
    timeout -s TERM 5 /usr/bin/recorder >"$root/tmp/run.log" 2>&1
  local status=$?
  set -e
  [ $status -eq 124 ] || { cat "$root/tmp/run.log" >&2; echo "FAIL: the program exited with $status" >&2; return 1; }
  echo "ran until stopped; its messages:"
  sed 's/^/  | /' "$root/tmp/run.log"
  echo "installed size: $(du -sh --exclude=proc "$root" | cut -f1) for the whole system"
}

if [ "$mode" = build ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/recorder-fresh-out.XXXXXX")
  build_package "$what"
  echo "packages and build log in $out"
  install_package "$(ls "$out"/camera-avi-recorder_*.deb | head -n1)"
else
  install_package "$what"
fi
echo "== all fresh-system checks passed"
