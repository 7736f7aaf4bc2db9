#!/usr/bin/env bash
# Installs every Debian package needed to build, run and test the recorder.
# Idempotent: only packages that are missing are installed. Run as root (or with sudo available).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  # the toolkit's own dialogs in Traditional Chinese; the X protocol's event layouts
  qt6-translations-l10n libxcb1-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libavcodec-dev libavutil-dev libswscale-dev
  linux-libc-dev libgtest-dev libgmock-dev
  # run: a Big5-era Ming font for the Chinese texts, and X for a display-less machine
  fonts-arphic-uming xvfb xauth
  # tests: real windows, independent readers of our AVI files; the stacks of a program whose
  # window never came
  python3 xdotool x11-utils imagemagick ffmpeg mediainfo gdb
  # tests: the disks users record to, mounted from images (exFAT through FUSE, FAT, a FUSE folder)
  exfat-fuse exfatprogs dosfstools bindfs
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
  # the benchmark: GStreamer's raw parser and converter as a peer; a photograph for its camera-like clip
  gstreamer1.0-plugins-base lomiri-wallpapers-16.04
  # desktop integration checks and the Debian package
  desktop-file-utils appstream librsvg2-bin dpkg-dev file man-db
  # the user unit of the service is checked with systemd-analyze; readiness and the watchdog
  # are told to systemd through libsystemd
  systemd libsystemd-dev
  # the Debian package from debian/, lintian and hardening-check; the other Chinese font the package accepts
  debhelper lintian devscripts fonts-noto-cjk
  # sound: libpulse for the desktop's sound server, libswresample to bring sound to the picture's
  # clock; a private PulseAudio server for the tests
  libpulse-dev libswresample-dev pulseaudio pulseaudio-utils
  # PipeWire cameras: the client library and its examples; a private PipeWire with WirePlumber
  # (on its own D-Bus session bus) for the tests
  libpipewire-0.3-dev libspa-0.2-dev pipewire-doc pipewire pipewire-bin wireplumber dbus
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
