#!/usr/bin/env bash
# Installs what building and running the program needs and is missing (not the test tools:
# scripts/test.sh adds those), builds the program (only it, not the tests) and starts the
# recorder. Without a display it starts a virtual X display (Xvfb) on a free display number and
# says which.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ]; then scripts/install-deps.sh run; else scripts/install-deps.sh run headless; fi
build_dir=${BUILD_DIR:-build}
# The tests and the benchmark are left out of this tree's configuration: they need the test set.
cmake -S . -B "$build_dir" -G Ninja -DBUILD_TESTING=OFF -DRECORDER_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target recorder --parallel "$(nproc)"
binary=$build_dir/src/app/recorder
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks the first free display itself and writes its number to the given descriptor.
  number_file=$(mktemp)
  trap 'rm -f "$number_file"' EXIT
  exec {number_fd}>"$number_file"
  Xvfb -displayfd "$number_fd" -screen 0 1280x800x24 -nolisten tcp &
  xvfb_pid=$!
  exec {number_fd}>&-
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$number_file"' EXIT
  # The number comes with a newline once the server takes clients.
  ready() { [ "$(wc -l <"$number_file")" -ge 1 ]; }
  for _ in $(seq 100); do
    ready && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "run: Xvfb could not start (its errors are above)" >&2; exit 1; }
    sleep 0.1
  done
  ready || { echo "run: Xvfb did not report a display within 10 s" >&2; exit 1; }
  display=:$(head -n1 "$number_file")
  echo "run: no display found; starting the recorder on the virtual X display $display (Xvfb)."
  echo "run: take a look with: DISPLAY=$display import -window root screenshot.png"
  export DISPLAY=$display
fi
"$binary"
