#!/usr/bin/env bash
# Installs what is missing, builds, and starts the recorder. Without a display it starts
# a virtual X display (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
binary=build/src/app/recorder
if [ -z "${DISPLAY:-}" ]; then
  display=:77
  echo "run: no display found; starting the recorder on the virtual X display $display (Xvfb)."
  echo "run: take a look with: DISPLAY=$display import -window root screenshot.png"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
"$binary"
