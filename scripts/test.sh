#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, widget (offscreen) and
# end-to-end (the real program under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# A short fuzzing run of each target first, so that ctest's summary closes the output.
scripts/fuzz.sh 30
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
