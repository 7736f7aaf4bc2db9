#!/usr/bin/env bash
# Installs the Debian packages the recorder needs, in sets:
#   run        building and running the program: the compiler, the libraries' -dev packages,
#              a Chinese font and the toolkit's Chinese texts (scripts/run.sh)
#   headless   a virtual X display, for running it where there is no display (scripts/run.sh
#              adds it when it finds none)
#   test       everything the tests, the sanitizers, the benchmark and the package checks use
#              on top of run and headless (scripts/test.sh)
# With no set named: all three. Idempotent: only packages that are missing are installed.
# Run as root (or with sudo available).
# Usage: scripts/install-deps.sh [run|headless|test]...
set -euo pipefail

run=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  # the toolkit's own dialogs in Traditional Chinese; the X protocol's event layouts
  qt6-translations-l10n libxcb1-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libavcodec-dev libavutil-dev libswscale-dev
  linux-libc-dev
  # cameras coming and going (udev), the desktop's sound server, PipeWire's cameras;
  # readiness and the watchdog told to systemd
  libudev-dev libpulse-dev libpipewire-0.3-dev libspa-0.2-dev libsystemd-dev
  # a Big5-era Ming font for the Chinese texts
  fonts-arphic-uming
)
headless=(xvfb xauth)
test=(
  ccache libgtest-dev libgmock-dev
  # real windows, independent readers of our AVI files; the stacks of a program whose
  # window never came
  python3 xdotool x11-utils imagemagick ffmpeg mediainfo gdb
  # the disks users record to, mounted from images (exFAT through FUSE, FAT, a FUSE folder)
  exfat-fuse exfatprogs dosfstools bindfs
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  # the benchmark: GStreamer's raw parser and converter as a peer; a photograph for its camera-like clip
  gstreamer1.0-plugins-base lomiri-wallpapers-16.04
  # desktop integration checks and the Debian package
  desktop-file-utils appstream librsvg2-bin dpkg-dev file man-db
  # the user unit of the service is checked with systemd-analyze and run by a private systemd
  systemd
  # the Debian package from debian/, lintian and hardening-check; the other Chinese font the package accepts
  debhelper lintian devscripts fonts-noto-cjk
  # a private PulseAudio server; a private PipeWire with WirePlumber (on its own D-Bus session
  # bus) and the client library's examples
  pulseaudio pulseaudio-utils pipewire-doc pipewire pipewire-bin wireplumber dbus
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(run headless test)
packages=()
for set in "${sets[@]}"; do
  case "$set" in
    run) packages+=("${run[@]}") ;;
    headless) packages+=("${headless[@]}") ;;
    test) packages+=("${run[@]}" "${headless[@]}" "${test[@]}") ;;
    *) echo "install-deps: no set \"$set\" (run, headless, test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present (${sets[*]})"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: these packages are missing, and installing them needs root:" >&2
    echo "  ${missing[*]}" >&2
    echo "install-deps: ask whoever looks after this machine to install them (apt-get install" >&2
    echo "  --no-install-recommends ...), then run this again; see README.md, \"Without root\"." >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
